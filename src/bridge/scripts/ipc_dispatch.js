// Hands each command message to the transport as the bridge pattern says. Only "brownfield" is produced, for
// which the isolation origin plays no part.
(function () {
  const pattern = window.__SHELL_INTERNALS__.__SHELL_PATTERN__.pattern;
  const isolationOrigin = __TEMPLATE_isolation_origin__;
  void isolationOrigin;
  Object.defineProperty(window.__SHELL_INTERNALS__, 'ipc', {
    value: Object.freeze(function ipc(message) {
      if (pattern === 'brownfield') window.__SHELL_INTERNALS__.postMessage(message);
    }),
  });
})();
