// Removes the page callback of one listener; the store keeps its entry.
(() => {
  const store = window[__TEMPLATE_listeners_object_name__];
  const listeners = store && store[__RAW_event__];
  const listener = listeners && listeners[__RAW_event_id__];
  if (listener) window.__SHELL_INTERNALS__.unregisterCallback(listener.handlerId);
})()
