// Round trips measured in the page: 1,000 sequential calls each way, in ten batches of 100. The page's clock is
// coarse (about 1 ms), so each batch gives a mean per call, and the median of the ten batches is reported (ms).
(async () => {
  const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
  const time = async (fn) => {
    const batches = [];
    for (let b = 0; b < 10; b++) {
      const t = performance.now();
      for (let i = 0; i < 100; i++) await fn();
      batches.push((performance.now() - t) / 100);
    }
    return median(batches);
  };
  await window.__measureEndpoint();  // warm up (posting comes second: the shell cannot go back from it)
  const endpoint = await time(window.__measureEndpoint);
  await window.__measurePosted();
  const posted = await time(window.__measurePosted);
  document.title = 'DONE:' + JSON.stringify({ endpoint, posted });
})();
