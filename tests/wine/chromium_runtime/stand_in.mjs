// The Wine end-to-end test's stand-in for the service: HTTPS on 127.0.0.1 with a self-signed certificate. Its
// start page (/start) runs the page-side checks in the real engine and posts what it found to /result; each load
// of the page is numbered, so that a page loaded again after its renderer crashed knows it. The catalogue of
// commands the page tries comes from the access catalogue's source. A page script given last runs instead of the
// checks (the whole-app harness measures with it).
// With QUARVEL_STAND_IN_NETWORK_PORT set it also plays whatever else may listen on the loopback interface, where
// the browser sends http://ipc.localhost when nothing inside the program answers it: plain HTTP on that port,
// admitting any page's request as a hostile listener would, and writing every request that carries the invoke
// key to "<results file>.network".
//   stand_in.mjs <port> <key.pem> <cert.pem> <access_catalogue.cpp> <results file> [page script]
import { appendFileSync, existsSync, readFileSync } from 'node:fs';
import { createServer as createPlainServer } from 'node:http';
import { createServer } from 'node:https';

const [port, keyFile, certFile, catalogueFile, resultsFile, pageScriptFile] = process.argv.slice(2);
const pageScript = pageScriptFile ? readFileSync(pageScriptFile, 'utf8') : null;
const origin = `https://127.0.0.1:${port}`;
const frameOrigin = `https://localhost:${port}`;  // another site: the browser runs its frames apart from the page

// Every module command of the catalogue: rows of the form {"module", {"command", ...}, {defaults}}.
const commands = [];
for (const row of readFileSync(catalogueFile, 'utf8').matchAll(/\{"(\w+)",\s*\{([^}]*)\}/g))
  for (const name of row[2].matchAll(/"(\w+)"/g)) commands.push(`plugin:${row[1]}|${name[1]}`);

const checks = String.raw`
const settle = (p) => p.then((v) => ['ok', v], (e) => ['error', String(e)]);
const later = (ms, value) => new Promise((k) => setTimeout(() => k(value), ms));
const report = (r) => fetch('/result', { method: 'POST', body: JSON.stringify(r) });
async function firstLoad() {
  const b = window.__SHELL_INTERNALS__;
  const r = {};
  // A script dialog is the runtime's own to show, and the page waits until its user answers it (the test does).
  const asked = performance.now();
  r.confirmed = confirm('Go on with the checks?');
  r.dialogWaited = performance.now() - asked > 300;
  r.globals = {
    isShell: window.isShell === true,
    invoke: typeof b.invoke,
    chromeWebview: typeof window.chrome.webview.postMessage,
    ipc: typeof window.ipc.postMessage,
    convert: b.convertFileSrc('a b', 'ipc'),
    sep: b.plugins.path.sep,
    delimiter: b.plugins.path.delimiter,
    label: b.metadata.currentWindow.label,
  };
  // The controller's bounds, the window's client area, are the page's viewport.
  r.viewport = [window.innerWidth, window.innerHeight, window.devicePixelRatio];
  // The endpoint, every catalogue command and an application command: refused with the exact texts.
  const commands = ${JSON.stringify(commands)};
  const wrong = [];
  for (const c of commands) {
    const [kind, text] = await settle(b.invoke(c, {}));
    if (kind !== 'error' || text !== 'Command ' + c + ' not allowed by ACL') wrong.push([c, kind, text]);
  }
  r.catalogue = { count: commands.length, wrong: wrong.slice(0, 5) };
  r.app = await settle(b.invoke('my_command'));
  r.channelFetch = await settle(b.invoke('plugin:__SHELL_CHANNEL__|fetch', null, { headers: { 'Shell-Channel-Id': '1' } }));
  r.listen = await settle(b.invoke('plugin:event|listen', { event: 'shell://resize', target: { kind: 'Any' }, handler: 1 }));
  r.unlisten = await settle(b.invoke('plugin:event|unlisten', { event: 'shell://resize', eventId: 1 }));
  // A press on a drag region sends start_dragging, which is refused like every window command.
  // The bridge keeps its own fetch, out of the page's reach: what it sent shows in the page's resource timing.
  const dragCalls = () => performance.getEntriesByType('resource').filter((e) => e.name.includes('start_dragging')).length;
  const before = dragCalls();  // the catalogue's own call
  document.getElementById('drag').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, buttons: 1, detail: 1 }));
  await later(500);
  r.dragSent = dragCalls() - before;
  r.drag = await settle(b.invoke('plugin:window|start_dragging'));
  // The endpoint's own answers, read by the page.
  // The page reading these cross-origin answers at all shows their Access-Control-Allow-Origin admitted it.
  const get = await fetch('http://ipc.localhost/x');
  r.endpointGet = [get.status, await get.text()];
  const noKey = await fetch('http://ipc.localhost/x', { method: 'POST', body: '{}', headers: { 'Content-Type': 'application/json' } });
  r.endpointNoKey = [noKey.status, await noKey.text()];
  // The key is checked before the body is looked at: a bad body with a wrong key gets no answer either.
  const badBody = fetch('http://ipc.localhost/x', { method: 'POST', body: '{"title":', headers: {
    'Content-Type': 'application/json', 'Shell-Invoke-Key': 'wrong', 'Shell-Callback': '1', 'Shell-Error': '2' } })
    .then(() => 'answered', () => 'failed');
  r.endpointBadBody = await Promise.race([badBody, later(1500, 'pending')]);
  const dropped = fetch('http://ipc.localhost/plugin%3Aapp%7Cversion', { method: 'POST', body: '{}', headers: {
    'Content-Type': 'application/json', 'Shell-Invoke-Key': 'wrong', 'Shell-Callback': '1', 'Shell-Error': '2' } })
    .then(() => 'answered', () => 'failed');
  r.wrongKey = await Promise.race([dropped, later(1500, 'pending')]);
  // The local content origin: the offline page with its headers.
  const asset = await fetch('http://shell.localhost/app.js?x=1#y');
  r.asset = [asset.status, asset.headers.get('content-type'), (await asset.text()).length];
  // A page of another origin is not let in: the origin's answers name this page's origin alone.
  r.otherOrigin = await new Promise((k) => {
    const frame = document.createElement('iframe');
    frame.srcdoc = "<script>fetch('http://shell.localhost/').then(() => parent.postMessage('read', '*'), () => parent.postMessage('refused', '*'))</" + "script>";
    frame.sandbox = 'allow-scripts';
    window.addEventListener('message', (e) => { frame.remove(); k(e.data); }, { once: true });
    document.body.appendChild(frame);
  });
  // A frame of another site calls a command: the call is answered or refused inside the program, and never goes
  // to the network (the test reads the runtime's report of requests that did).
  r.frame = await new Promise((k) => {
    const frame = document.createElement('iframe');
    const done = (e) => {
      if (e.origin !== '${frameOrigin}') return;
      window.removeEventListener('message', done);
      frame.remove();
      k(JSON.parse(e.data));
    };
    window.addEventListener('message', done);
    frame.src = '${frameOrigin}/frame';
    document.body.appendChild(frame);
    setTimeout(() => k('no answer'), 8000);
  });
  const page = await fetch('http://shell.localhost/');
  r.offline = [page.status, page.headers.get('content-type'), (await page.text()).includes("Quarvel can't reach the internet")];
  // A new window opens nothing: the runtime closes it at once.
  const opened = window.open('${origin}/popup');
  await later(1000);
  r.opened = opened === null || opened.closed;
  // A header the engine will not send fails the endpoint: the call goes again by posting, and the shell answers it.
  r.headerFallback = await settle(b.invoke('plugin:app|version', {}, { headers: { 'a b': 'c' } }));
  document.getElementById('state').textContent = 'checked';
  await report(r);
}
async function secondLoad() {
  // Loaded again after the renderer crashed: the bridge is back. This load's policy keeps the endpoint out of the
  // page's reach, so calls go by posted message and are answered by script.
  const b = window.__SHELL_INTERNALS__;
  await report({ reloaded: true, isShell: window.isShell === true, invoke: typeof b.invoke,
                 endpointBlocked: await fetch('http://ipc.localhost/x', { method: 'POST' }).then(() => false, () => true),
                 posted: await settle(b.invoke('plugin:app|version')),
                 postedAfter: await settle(b.invoke('plugin:window|set_title', { title: 'x' })) });
  document.getElementById('state').textContent = 'checked';
}
async function thirdLoad() {
  // Loaded in a new browser after the last one went away: the bridge is there and answers. Once the test has
  // seen the page in the window it lets the page go on, and the page closes itself.
  const b = window.__SHELL_INTERNALS__;
  await report({ newBrowser: true, isShell: window.isShell === true, invoke: typeof b.invoke,
                 posted: await settle(b.invoke('plugin:app|version')) });
  document.getElementById('state').textContent = 'closing';
  await fetch('/proceed');
  window.close();
}
`;

let loads = 0;
const server = createServer({ key: readFileSync(keyFile), cert: readFileSync(certFile) }, (request, response) => {
  const path = new URL(request.url, origin).pathname;
  if (request.method === 'GET' && path === '/start') {
    const load = ++loads;
    const policy = load > 1 ? { 'Content-Security-Policy': "connect-src 'self'" } : {};
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store', ...policy });
    response.end(`<!doctype html><html><head><meta charset="utf-8"><title>Stand-in service</title>
<style>html, body { margin: 0; height: 100%; background: #2a6f97; color: #fff; font: 28px sans-serif; }
main { padding: 40px; } #drag { width: 360px; height: 120px; background: #f4a261; margin-top: 24px; }</style></head>
<body><main><h1>The Quarvel stand-in service</h1><p>Load ${load}: <span id="state">checking</span></p>
<div id="drag" data-shell-drag-region></div></main>
<script>${pageScript ?? `${checks}
(${load} === 1 ? firstLoad() : ${load} === 2 ? secondLoad() : thirdLoad()).catch((e) => report({ failed: String(e && e.stack || e) }));`}</script>
</body></html>`);
  } else if (request.method === 'GET' && path === '/frame') {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    response.end(`<!doctype html><html><body><script>
const b = window.__SHELL_INTERNALS__;
const settle = (p) => p.then((v) => ['ok', v], (e) => ['error', String(e)]);
(async () => {
  const r = { bridge: typeof (b && b.invoke) };
  if (b) r.call = await Promise.race([settle(b.invoke('plugin:app|version')), new Promise((k) => setTimeout(() => k('pending'), 3000))]);
  parent.postMessage(JSON.stringify(r), '${origin}');
})();
</script></body></html>`);
  } else if (path === '/popup') {
    // A window the page opens must load nothing while the program handles its request: any fetch is written down.
    appendFileSync(`${resultsFile}.popup`, `${request.method} ${request.url}\n`);
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end('<!doctype html><title>popup</title>');
  } else if (request.method === 'POST' && path === '/result') {
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
      appendFileSync(resultsFile, body.replace(/\n/g, ' ') + '\n');
      response.writeHead(204);
      response.end();
    });
  } else if (request.method === 'GET' && path === '/proceed') {
    // Answered once the test has made the file beside the results.
    const poll = setInterval(() => {
      if (!existsSync(`${resultsFile}.proceed`)) return;
      clearInterval(poll);
      response.writeHead(204);
      response.end();
    }, 100);
  } else {
    response.writeHead(404, { 'Content-Type': 'text/plain' });
    response.end('not here');
  }
});
const networkPort = process.env.QUARVEL_STAND_IN_NETWORK_PORT;
if (networkPort) {
  createPlainServer((request, response) => {
    if (request.headers['shell-invoke-key'] !== undefined)
      appendFileSync(`${resultsFile}.network`, `${request.method} http://${request.headers.host}${request.url}\n`);
    response.writeHead(request.method === 'OPTIONS' ? 204 : 200, {
      'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*', 'Access-Control-Allow-Methods': '*',
      'Access-Control-Allow-Private-Network': 'true', 'Content-Type': 'text/plain' });
    response.end(request.method === 'OPTIONS' ? undefined : 'taken');
  }).listen(Number(networkPort), '127.0.0.1');
}
server.listen(Number(port), '127.0.0.1', () => console.log(`stand-in: ${origin}/start, ${commands.length} commands`));
