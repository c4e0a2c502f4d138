// The baseline of the Windows row: the same round trips in the same browser with no shell and no Wine: one bare
// interception handler answers the page and every POST, one binding answers every posted message by script.
//   chromium_baseline.mjs <DevTools port> <measure.js>   (prints {"endpoint": ms, "posted": ms})
import { readFileSync } from 'node:fs';

const [port, measureFile] = process.argv.slice(2);
const measure = readFileSync(measureFile, 'utf8');
const page = `<!doctype html><title>baseline</title><body style="background:#101016"><script>
window.__measureEndpoint = () => fetch('http://base.localhost/call', { method: 'POST', body: '{}',
  headers: { 'Content-Type': 'application/json' } }).then((r) => r.json());
window.__measurePosted = () => new Promise((resolve) => { window.__reply = resolve; window.__baseSend('{}'); });
${measure}</script></body>`;
const version = await (await fetch(`http://127.0.0.1:${port}/json/version`)).json();
const socket = new WebSocket(version.webSocketDebuggerUrl);
await new Promise((k) => { socket.onopen = k; });
let next = 1;
const pending = new Map();
const call = (method, params = {}, sessionId) => new Promise((k) => {
  const id = next++;
  pending.set(id, k);
  socket.send(JSON.stringify({ id, method, params, sessionId }));
});
let session;
socket.onmessage = (event) => {
  const m = JSON.parse(event.data);
  if (m.id) { pending.get(m.id)?.(m.result); pending.delete(m.id); return; }
  if (m.method === 'Fetch.requestPaused') {
    const post = m.params.request.method === 'POST';
    const body = Buffer.from(post ? '{}' : page).toString('base64');
    call('Fetch.fulfillRequest', { requestId: m.params.requestId, responseCode: 200, body,
      responseHeaders: [{ name: 'Content-Type', value: post ? 'application/json' : 'text/html' }] }, session);
  } else if (m.method === 'Runtime.bindingCalled') {
    call('Runtime.evaluate', { expression: 'window.__reply({})' }, session);
  }
};
const { targetId } = await call('Target.createTarget', { url: 'about:blank' });
({ sessionId: session } = await call('Target.attachToTarget', { targetId, flatten: true }));
await call('Runtime.enable', {}, session);  // binding calls arrive as Runtime events
await call('Runtime.addBinding', { name: '__baseSend' }, session);
await call('Fetch.enable', { patterns: [{ urlPattern: 'http://base.localhost/*', requestStage: 'Request' }] }, session);
await call('Page.navigate', { url: 'http://base.localhost/' }, session);
for (;;) {
  await new Promise((k) => setTimeout(k, 200));
  const r = await call('Runtime.evaluate', { expression: 'document.title', returnByValue: true }, session);
  const title = r?.result?.value ?? '';
  if (title.startsWith('DONE:')) { console.log(title.slice(5)); break; }
}
await call('Target.closeTarget', { targetId });
process.exit(0);
