// The shell's side of the Windows row: the harness's invoke round trips in the stand-in's page, as the Linux shell
// harness defines them; the result goes back to the stand-in.
const b = window.__SHELL_INTERNALS__;
window.__measureEndpoint = () => b.invoke('my_command').catch(() => {});
let posting = false;
window.__measurePosted = async () => {
  if (!posting) {  // one failed endpoint request turns the document to posted messages
    posting = true;
    // The bridge holds its own fetch; a header value that is not a byte string makes the request itself fail.
    await b.invoke('my_command', {}, { headers: { 'X-Switch': '\u0100' } }).catch(() => {});
  }
  return b.invoke('my_command').catch(() => {});
};
const reported = setInterval(() => {
  if (!document.title.startsWith('DONE:')) return;
  clearInterval(reported);
  fetch('/result', { method: 'POST', body: document.title.slice(5) });
}, 50);
