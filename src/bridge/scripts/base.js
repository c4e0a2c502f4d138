// Marks the document as hosted by the shell and creates the bridge object, once per document.
Object.defineProperty(window, 'isShell', { value: true });
if (!('__SHELL_INTERNALS__' in window)) {
  Object.defineProperty(window, '__SHELL_INTERNALS__', { value: { plugins: {} } });
}
