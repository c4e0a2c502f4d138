// The event delivery function: hands one event to each listed listener that the page's store holds.
(function () {
  const storeName = __TEMPLATE_listeners_object_name__;
  Object.defineProperty(window, __TEMPLATE_listeners_function_name__, {
    value: (eventData, ids) => {
      const store = window[storeName];
      const listeners = store && store[eventData.event];
      if (!listeners) return;
      for (const id of ids) {
        const listener = listeners[id];
        if (listener) {
          eventData.id = id;
          window.__SHELL_INTERNALS__.runCallback(listener.handlerId, eventData);
        }
      }
    },
  });
})();
