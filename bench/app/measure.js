// The measurement, the same code in both programs. Under the shell the page's bridge carries every call; in the
// bare program the page sends the same request itself, with the same headers and body, to a trivial handler.
// The page is cross-origin isolated, so its clock is fine enough to time each call on its own.
(() => {
  const shell = window.__SHELL_INTERNALS__;
  const command = 'my_command';
  // The command "." is a step within any address, not a name, so the bridge always posts it: both programs post
  // it, and the endpoint carries the other.
  const postedCommand = '.';
  let endpoint, posted;
  if (shell) {
    endpoint = () => shell.invoke(command).catch(() => {});
    posted = (payload = {}) => shell.invoke(postedCommand, payload).catch(() => {});
  } else {
    let next = 1;
    endpoint = () => {
      const callback = next++, error = next++;
      return fetch('ipc://localhost/' + encodeURIComponent(command), {
        method: 'POST',  // no body: the bridge sends a call without arguments so
        headers: { 'Content-Type': 'application/json', 'Shell-Callback': String(callback), 'Shell-Error': String(error),
                   'Shell-Invoke-Key': 'bare' },
      }).then((r) => r.headers.get('Shell-Response') === 'ok' ? r.json() : r.json().then(() => {}));
    };
    const pending = new Map();
    window.__bareReply = (id, value) => { const r = pending.get(id); pending.delete(id); if (r) r(value); };
    posted = (payload = {}) => new Promise((resolve) => {
      const callback = next++, error = next++;
      pending.set(error, resolve);
      window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ cmd: postedCommand, callback, error, payload,
        options: { customProtocolIpcBlocked: true }, __SHELL_INVOKE_KEY__: 'bare' }));
    });
  }

  const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
  // 1000 sequential calls, each timed; the per-call median and the median of ten batch means (ms).
  const sequential = async (fn) => {
    const each = [], batches = [];
    for (let b = 0; b < 10; b++) {
      const start = performance.now();
      for (let i = 0; i < 100; i++) {
        const t = performance.now();
        await fn();
        each.push(performance.now() - t);
      }
      batches.push((performance.now() - start) / 100);
    }
    return { perCall: median(each), batchMean: median(batches) };
  };
  const mark = (what, extra) => fetch('/mark?what=' + what, { method: 'POST', body: JSON.stringify(extra || {}) });
  const run = async () => {
    await mark('loaded');  // the harness reads the memory now, before any call
    // The clock's step, to show how fine the per-call times are.
    let step = Infinity;
    for (let i = 0, last = performance.now(); i < 20000 && step === Infinity; i++) {
      const t = performance.now();
      if (t > last) step = t - last;
      last = t;
    }
    for (let i = 0; i < 10; i++) await endpoint();
    const t = performance.now();
    await Promise.all(Array.from({ length: 1000 }, endpoint));
    const concurrent = performance.now() - t;
    // The CPU window: 2020 calls, 1010 over the endpoint and 1010 by posted message.
    await mark('cpu-start');
    for (let i = 0; i < 10; i++) await endpoint();
    const overEndpoint = await sequential(endpoint);
    for (let i = 0; i < 10; i++) await posted();
    const byPosted = await sequential(posted);
    await mark('cpu-end');
    // Posted calls that carry a 1 MiB text, after the CPU window: the first unmeasured, the median of the rest.
    // The harness sets none under a profiler, whose per-call figures they would swamp.
    const largeCalls = /*LARGE_CALLS*/20;
    const big = 'x'.repeat(1 << 20), large = [];
    for (let i = 0; largeCalls && i <= largeCalls; i++) {
      const t = performance.now();
      await posted(big);
      if (i > 0) large.push(performance.now() - t);
    }
    await mark('result', { isolated: window.crossOriginIsolated === true, clockStep: step, bridge: !!shell,
                           endpoint: overEndpoint, concurrent, posted: byPosted,
                           largePosted: largeCalls ? median(large) : null });
  };
  if (document.readyState === 'complete') run(); else window.addEventListener('load', run);
})();
