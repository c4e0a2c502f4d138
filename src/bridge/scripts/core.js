// Local addresses, the callback registry and invoke.
(function () {
  const osName = __TEMPLATE_os_name__;
  const protocolScheme = __TEMPLATE_protocol_scheme__;
  const internals = window.__SHELL_INTERNALS__;

  function convertFileSrc(filePath, protocol = 'asset') {
    const path = encodeURIComponent(filePath);
    return osName === 'windows' || osName === 'android'
      ? `${protocolScheme}://${protocol}.localhost/${path}`
      : `${protocol}://localhost/${path}`;
  }

  const callbacks = new Map();
  const randomValues = window.crypto.getRandomValues.bind(window.crypto);

  // A fresh id is one that no registered callback holds: a repeat of the random source must not hand one call's
  // answer to another.
  function transformCallback(callback, once) {
    let id;
    do id = randomValues(new Uint32Array(1))[0]; while (callbacks.has(id));
    callbacks.set(id, (data) => {
      if (once) unregisterCallback(id);
      return callback && callback(data);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (callback) {
      callback(data);
    } else {
      console.warn(`[SHELL] Couldn't find callback id ${id}. ` +
        'The page may have been reloaded while the shell was still answering a call.');
    }
  }

  // Calls made before the transport exists wait here; each test for it is 50 ms apart.
  const queue = [];
  let waiting = false;
  function whenIpcReady(action) {
    if (internals.ipc) {
      action();
      return;
    }
    queue.push(action);
    if (waiting) return;
    waiting = true;
    const test = () => {
      if (!internals.ipc) {
        setTimeout(test, 50);
        return;
      }
      waiting = false;
      for (const queued of queue.splice(0)) queued();
    };
    setTimeout(test, 50);
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = transformCallback((result) => {
        resolve(result);
        unregisterCallback(error);
      }, true);
      const error = transformCallback((e) => {
        reject(e);
        unregisterCallback(callback);
      }, true);
      // A call that cannot be sent at all (a text that is not well-formed, a payload that cannot be encoded)
      // settles here, and takes both callbacks with it.
      whenIpcReady(() => {
        try {
          internals.ipc({ cmd, callback, error, payload, options });
        } catch (e) {
          unregisterCallback(callback);
          unregisterCallback(error);
          reject(e);
        }
      });
    });
  }

  for (const [name, value] of Object.entries({
    convertFileSrc, transformCallback, unregisterCallback, runCallback, callbacks, invoke,
  })) {
    Object.defineProperty(internals, name, { value });
  }
})();
