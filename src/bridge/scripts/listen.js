// Registers one listener in the page's store (created on first use), as the event module's listen command does.
(function () {
  const storeName = __TEMPLATE_listeners_object_name__;
  const event = __TEMPLATE_event__;
  if (!window[storeName]) {
    Object.defineProperty(window, storeName, { value: Object.create(null), configurable: true });
  }
  const store = window[storeName];
  if (!store[event]) {
    Object.defineProperty(store, event, { value: Object.create(null), configurable: true });
  }
  Object.defineProperty(store[event], __TEMPLATE_listener_id__, {
    value: { target: __TEMPLATE_target__, handlerId: __TEMPLATE_handler_id__ },
    configurable: true,
  });
})();
