// Counts a failure page's "tries again in N seconds" down to the try, once a second, in the words the page was
// drawn with. Without it the page still says how long the wait was when it was shown.
(() => {
  const note = document.querySelector('[data-retry-in]');
  if (!note) return;
  const end = Date.now() + Number(note.dataset.retryIn) * 1000;
  const say = (n) => n >= 60 && n % 60 === 0 ? `${n / 60} ${n === 60 ? 'minute' : 'minutes'}`
                                             : `${n} ${n === 1 ? 'second' : 'seconds'}`;
  const timer = setInterval(() => {
    const left = Math.max(1, Math.ceil((end - Date.now()) / 1000));
    note.textContent = say(left);
    if (left === 1) clearInterval(timer);
  }, 1000);
})();
