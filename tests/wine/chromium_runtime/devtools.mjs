// DevTools from the launcher's side, for the page the program shows (the page target whose address is neither
// blank nor the browser's own start page):
//   devtools.mjs loaded <port> <seconds>   waits until that page has loaded and painted; prints its address
//   devtools.mjs crash <port>              crashes the page's renderer
const [command, port, seconds = '30'] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const sleep = (ms) => new Promise((k) => setTimeout(k, ms));

async function shownPage() {
  const targets = await (await fetch(`${base}/json/list`)).json();
  // The browser's own first page stays blank; the program's page has navigated somewhere.
  return targets.find((t) => t.type === 'page' && t.url !== 'about:blank');
}

function session(url) {
  const socket = new WebSocket(url);
  let next = 1;
  const pending = new Map();
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (pending.has(message.id)) {
      pending.get(message.id)(message);
      pending.delete(message.id);
    }
  };
  const opened = new Promise((k, fail) => { socket.onopen = k; socket.onerror = fail; });
  return {
    async call(method, params = {}) {
      await opened;
      const id = next++;
      return new Promise((k) => { pending.set(id, k); socket.send(JSON.stringify({ id, method, params })); });
    },
    send: async (method, params = {}) => { await opened; socket.send(JSON.stringify({ id: next++, method, params })); },
    close: () => socket.close(),
  };
}

const deadline = Date.now() + Number(seconds) * 1000;
let page;
while (!(page = await shownPage().catch(() => undefined)) && Date.now() < deadline) await sleep(200);
if (!page) {
  console.error('devtools: no page other than the blank one');
  process.exit(1);
}
const s = session(page.webSocketDebuggerUrl);
if (command === 'loaded') {
  while (Date.now() < deadline) {
    const r = await s.call('Runtime.evaluate', { expression: 'document.readyState', returnByValue: true });
    if (r.result?.result?.value === 'complete') break;
    await sleep(200);
  }
  await sleep(1500);  // a few screencast frames reach the window
  console.log(page.url);
} else if (command === 'crash') {
  await s.send('Page.crash');
  await sleep(300);
} else {
  console.error(`devtools: unknown command ${command}`);
  process.exit(2);
}
s.close();
process.exit(0);
