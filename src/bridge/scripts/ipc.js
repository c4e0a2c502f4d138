// The page end of the command transport. The invoke key lives only in this closure, so no global and no
// function's source text reveals it. Everything a message carrying the key passes through is taken now, before
// any page script runs, and the objects that carry the key have no prototype: a page that later replaces fetch or
// JSON, or puts getters, setters or toJSON on Object.prototype, never gets to see the key.
(function () {
  const invokeKey = __TEMPLATE_invoke_key__;
  const processIpcMessage = __RAW_process_ipc_message_fn__;
  const nativeFetch = window.fetch.bind(window);
  const NativeHeaders = window.Headers;
  const stringify = JSON.stringify;
  const createObject = Object.create;
  const ownKeys = Object.keys;
  const NativeArrayBuffer = ArrayBuffer;
  const isView = ArrayBuffer.isView;
  const NativeUint8Array = Uint8Array;
  const arrayFrom = Array.from;
  const keyMember = '"__SHELL_INVOKE_KEY__":' + stringify(invokeKey);
  const ownHeaders = ['content-type', 'shell-callback', 'shell-error', 'shell-invoke-key'];
  let customProtocolIpcFailed = false;

  // The page's headers (an object or a Headers) as members of an object without a prototype. For the endpoint
  // the names the bridge sets itself are left out in any case, as setting them on a Headers would replace them.
  function headerRecord(given, forEndpoint) {
    const record = createObject(null);
    const add = (name, value) => {
      if (!forEndpoint || !ownHeaders.includes(String(name).toLowerCase())) record[name] = String(value);
    };
    if (given instanceof NativeHeaders) {
      given.forEach((value, name) => add(name, value));
    } else if (given) {
      for (const name of ownKeys(given)) add(name, given[name]);
    }
    return record;
  }

  // A binary payload as its bytes: a plain array of byte values or the bytes of a buffer or a view on one.
  function payloadBytes(payload) {
    if (payload instanceof NativeArrayBuffer) return new NativeUint8Array(payload);
    if (isView(payload)) return new NativeUint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
    return NativeUint8Array.from(payload);
  }

  function sendOnEndpoint(message) {
    const { cmd, callback, error, payload, options } = message;
    const { contentType, data } = processIpcMessage(payload);
    const headers = headerRecord(options && options.headers, true);
    headers['Content-Type'] = contentType;
    headers['Shell-Callback'] = String(callback);
    headers['Shell-Error'] = String(error);
    headers['Shell-Invoke-Key'] = invokeKey;
    const init = createObject(null);
    init.method = 'POST';
    init.body = contentType === 'application/json' ? data : payloadBytes(data);
    init.headers = headers;
    const run = (id, result) => window.__SHELL_INTERNALS__.runCallback(id, result);
    nativeFetch(window.__SHELL_INTERNALS__.convertFileSrc(cmd, 'ipc'), init).then(
      (response) => {
        // An answer came: the command ran, so whatever happens now it is not sent again.
        const id = response.headers.get('Shell-Response') === 'ok' ? callback : error;
        const type = (response.headers.get('Content-Type') || '').split(',')[0];
        const body = type === 'application/json' ? response.json()
          : type === 'text/plain' ? response.text() : response.arrayBuffer();
        body.then((result) => run(id, result), (e) => run(error, `IPC reply could not be read: ${e}`));
      },
      (e) => {
        console.warn('IPC custom protocol failed, Shell will now use the postMessage interface instead', e);
        customProtocolIpcFailed = true;
        sendIpcMessage(message);
      });
  }

  // The key is written into the text after the page's values were made JSON, and before the payload, so that
  // the shell can still read it (and the error callback) when the payload is not something it can take.
  function post(message) {
    const { cmd, callback, error, options } = message;
    let { payload } = message;
    if (payload instanceof NativeArrayBuffer || isView(payload)) payload = arrayFrom(payloadBytes(payload));
    const posted = { ...options, customProtocolIpcBlocked: customProtocolIpcFailed };
    if (options && options.headers) posted.headers = headerRecord(options.headers, false);
    const head = processIpcMessage({ cmd, callback, error, options: posted }).data;
    const body = processIpcMessage({ payload }).data;
    window.ipc.postMessage(head.slice(0, -1) + ',' + keyMember + (body === '{}' ? '}' : ',' + body.slice(1)));
  }

  function sendIpcMessage(message) {
    if (!customProtocolIpcFailed) sendOnEndpoint(message);
    else post(message);
  }

  Object.defineProperty(window.__SHELL_INTERNALS__, 'postMessage', { value: sendIpcMessage });
})();
