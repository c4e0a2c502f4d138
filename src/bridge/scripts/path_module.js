// The path module's constants.
Object.defineProperty(window.__SHELL_INTERNALS__.plugins, 'path', {
  value: Object.freeze({ sep: __TEMPLATE_sep__, delimiter: __TEMPLATE_delimiter__ }),
  enumerable: true,
});
