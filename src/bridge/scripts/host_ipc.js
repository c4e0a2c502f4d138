// The host's own first script: the one way for page code to post a text message to the shell. The engine's
// message function is taken now, before any page script runs, so that a page that replaces it later never
// receives what the bridge posts (the bridge's messages carry the invoke key).
(function () {
  let post = null;
  try {
    const channel = __RAW_post_message_object__;
    post = channel.postMessage.bind(channel);
  } catch (e) {
    // Not there yet: looked up at each call instead.
  }
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: (message) => (post ? post(message) : __RAW_post_message_object__.postMessage(message)),
    }),
  });
})();
