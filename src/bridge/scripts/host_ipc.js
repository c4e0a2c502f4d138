// The host's own first script: the one way for page code to post a text message to the shell.
Object.defineProperty(window, 'ipc', {
  value: Object.freeze({
    postMessage: (message) => __RAW_post_message__(message),
  }),
});
