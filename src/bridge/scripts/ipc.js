// The page end of the command transport. The invoke key lives only in this closure, so no global and no
// function's source text reveals it.
(function () {
  const invokeKey = __TEMPLATE_invoke_key__;
  const processIpcMessage = __RAW_process_ipc_message_fn__;
  let customProtocolIpcFailed = false;

  function sendIpcMessage(message) {
    const { cmd, callback, error, payload, options } = message;
    if (!customProtocolIpcFailed) {
      const { contentType, data } = processIpcMessage(payload);
      const headers = new Headers((options && options.headers) || {});
      headers.set('Content-Type', contentType);
      headers.set('Shell-Callback', callback);
      headers.set('Shell-Error', error);
      headers.set('Shell-Invoke-Key', invokeKey);
      fetch(window.__SHELL_INTERNALS__.convertFileSrc(cmd, 'ipc'), { method: 'POST', body: data, headers })
        .then((response) => {
          const id = response.headers.get('Shell-Response') === 'ok' ? callback : error;
          const type = (response.headers.get('Content-Type') || '').split(',')[0];
          const body = type === 'application/json' ? response.json()
            : type === 'text/plain' ? response.text() : response.arrayBuffer();
          return body.then((result) => ({ id, result }));
        })
        .then(
          // Outside the failure path: a callback that throws must not make the message go out twice.
          ({ id, result }) => window.__SHELL_INTERNALS__.runCallback(id, result),
          (e) => {
            console.warn('IPC custom protocol failed, Shell will now use the postMessage interface instead', e);
            customProtocolIpcFailed = true;
            sendIpcMessage(message);
          });
    } else {
      const { data } = processIpcMessage({
        cmd,
        callback,
        error,
        options: { ...options, customProtocolIpcBlocked: customProtocolIpcFailed },
        payload,
        __SHELL_INVOKE_KEY__: invokeKey,
      });
      window.ipc.postMessage(data);
    }
  }

  Object.defineProperty(window.__SHELL_INTERNALS__, 'postMessage', { value: sendIpcMessage });
})();
