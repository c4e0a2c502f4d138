// The event module's page side.
Object.defineProperty(window, '__SHELL_EVENT_PLUGIN_INTERNALS__', {
  value: { unregisterListener: __RAW_unregister_listener_function__ },
});
