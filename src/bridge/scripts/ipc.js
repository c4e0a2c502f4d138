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
  const NativeTypeError = TypeError;
  const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/;
  const hasLoneSurrogate = RegExp.prototype.test.bind(loneSurrogate);
  let customProtocolIpcFailed = false;

  // The page's headers (an object or a Headers) as members of an object without a prototype, read once per call.
  function headerRecord(given) {
    const record = createObject(null);
    if (given instanceof NativeHeaders) {
      given.forEach((value, name) => { record[name] = String(value); });
    } else if (given) {
      for (const name of ownKeys(given)) record[name] = String(given[name]);
    }
    return record;
  }

  // A binary payload as its bytes: a plain array of byte values or the bytes of a buffer or a view on one.
  function payloadBytes(payload) {
    if (payload instanceof NativeArrayBuffer) return new NativeUint8Array(payload);
    if (isView(payload)) return new NativeUint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
    return NativeUint8Array.from(payload);
  }

  // What neither path can carry: a command or header text with a lone surrogate has no UTF-8 form. Such a call
  // is refused before anything is sent, the same way on both paths.
  function checkSendable(cmd, headers) {
    if (hasLoneSurrogate(String(cmd))) throw new NativeTypeError('the command is not well-formed Unicode text');
    for (const name of ownKeys(headers)) {
      if (hasLoneSurrogate(name) || hasLoneSurrogate(headers[name]))
        throw new NativeTypeError(`the header ${stringify(name)} is not well-formed Unicode text`);
    }
  }

  function sendOnEndpoint(message, pageHeaders) {
    const { cmd, callback, error, payload } = message;
    const { contentType, data } = processIpcMessage(payload);
    // The names the bridge sets itself are left out of the page's: setting them on a Headers would replace them.
    const record = createObject(null);
    for (const name of ownKeys(pageHeaders))
      if (!ownHeaders.includes(name.toLowerCase())) record[name] = pageHeaders[name];
    record['Content-Type'] = contentType;
    record['Shell-Callback'] = String(callback);
    record['Shell-Error'] = String(error);
    record['Shell-Invoke-Key'] = invokeKey;
    const init = createObject(null);
    init.method = 'POST';
    // The empty object, what a call without arguments carries, goes as no body at all, which the endpoint reads
    // as that object: the engine has no body to hand over, and the shell none to read.
    if (contentType !== 'application/json') init.body = payloadBytes(data);
    else if (data !== '{}') init.body = data;
    const address = window.__SHELL_INTERNALS__.convertFileSrc(cmd, 'ipc');
    const run = (id, result) => window.__SHELL_INTERNALS__.runCallback(id, result);
    // A request the engine refuses to build or to send (a header it does not take, a blocked address, a network
    // error) is a failure of the endpoint: the same message goes again by posting, and so does every later one.
    const fallBack = (e) => {
      console.warn('IPC custom protocol failed, Shell will now use the postMessage interface instead', e);
      customProtocolIpcFailed = true;
      try {
        post(message, pageHeaders);
      } catch (failure) {
        run(error, failure);
      }
    };
    let sent;
    try {
      init.headers = new NativeHeaders(record);
      sent = nativeFetch(address, init);
    } catch (e) {
      fallBack(e);
      return;
    }
    sent.then(
      (response) => {
        // An answer came: the command ran, so whatever happens now it is not sent again.
        const id = response.headers.get('Shell-Response') === 'ok' ? callback : error;
        const type = (response.headers.get('Content-Type') || '').split(',')[0];
        const body = type === 'application/json' ? response.json()
          : type === 'text/plain' ? response.text() : response.arrayBuffer();
        body.then((result) => run(id, result), (e) => run(error, `IPC reply could not be read: ${e}`));
      },
      fallBack);
  }

  // The two callback ids and the key come first, written by the bridge itself, and the page's values after them:
  // whatever fault the shell meets in the rest of the text, it has read where to send the refusal.
  function post(message, pageHeaders) {
    const { cmd, callback, error, options } = message;
    let { payload } = message;
    if (payload instanceof NativeArrayBuffer || isView(payload)) payload = arrayFrom(payloadBytes(payload));
    const posted = { ...options, customProtocolIpcBlocked: customProtocolIpcFailed };
    if (options && options.headers) posted.headers = pageHeaders;
    const rest = processIpcMessage({ cmd, options: posted, payload }).data;
    window.ipc.postMessage(`{"callback":${stringify(callback)},"error":${stringify(error)},${keyMember},${rest.slice(1)}`);
  }

  // The commands "." and ".." are each a whole path segment of their address, which every URL parser reads as a
  // step within the path, not as a name: the command would be lost on the way. They alone are posted even while
  // the endpoint works.
  const lostInAddress = (cmd) => cmd === '.' || cmd === '..';

  function sendIpcMessage(message) {
    const { cmd, options } = message;
    const pageHeaders = headerRecord(options && options.headers);
    checkSendable(cmd, pageHeaders);
    if (!customProtocolIpcFailed && !lostInAddress(String(cmd))) sendOnEndpoint(message, pageHeaders);
    else post(message, pageHeaders);
  }

  Object.defineProperty(window.__SHELL_INTERNALS__, 'postMessage', { value: sendIpcMessage });
})();
