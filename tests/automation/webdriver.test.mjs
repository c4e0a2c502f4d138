// WebKit's WebDriver drives the real program: a session started against the quarvel binary (with
// SHELL_WEBVIEW_AUTOMATION=true) controls the main window's web view. The test opens a loopback stand-in page,
// reads its title, runs a script that calls the bridge (refused by the access table, as on any page) and takes a
// screenshot of the window.
//   QUARVEL_BINARY=<quarvel> node --test webdriver.test.mjs   (on a display, WebKitWebDriver on PATH)
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import net from 'node:net';

const binary = process.env.QUARVEL_BINARY;
assert.ok(binary, 'QUARVEL_BINARY names the program');

const freePort = () => new Promise((resolve, reject) => {
  const s = net.createServer();
  s.once('error', reject);
  s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
});

// The stand-in for the service: one page.
const page = '<!doctype html><title>Stand-in service</title><body style="background:#101016;color:#fff">' +
  '<h1>stand-in</h1></body>';
const service = http.createServer((req, res) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  res.end(page);
});
await new Promise((resolve) => service.listen(0, '127.0.0.1', resolve));
const pageUrl = `http://127.0.0.1:${service.address().port}/start`;

const driverPort = await freePort();
const driver = spawn('WebKitWebDriver', [`--port=${driverPort}`, '--host=local'], {
  env: { ...process.env, SHELL_WEBVIEW_AUTOMATION: 'true' },
  stdio: ['ignore', 'inherit', 'inherit'],
});
const base = `http://127.0.0.1:${driverPort}`;
let session = null;
after(async () => {
  if (session) await fetch(`${base}/session/${session}`, { method: 'DELETE' }).catch(() => {});
  driver.kill();
  service.close();
});

async function call(method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(30000),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${JSON.stringify(json.value)}`);
  return json.value;
}

async function waitForDriver() {
  for (let i = 0; i < 100; i++) {
    try {
      if ((await call('GET', '/status')).ready) return;
    } catch { /* not listening yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('WebKitWebDriver did not start');
}

test('a WebDriver session drives the main web view', async () => {
  await waitForDriver();
  const created = await call('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
  });
  session = created.sessionId;
  assert.equal(created.capabilities.browserName, 'Quarvel');
  assert.match(created.capabilities.browserVersion, /^1(\.0){0,2}$/);  // the engine leaves out trailing zeros

  await call('POST', `/session/${session}/url`, { url: pageUrl });
  assert.equal(await call('GET', `/session/${session}/url`), pageUrl);
  assert.equal(await call('GET', `/session/${session}/title`), 'Stand-in service');

  // The bridge is in the page, and the access table refuses its command as on any remote page.
  const answer = await call('POST', `/session/${session}/execute/async`, {
    script: `const done = arguments[arguments.length - 1];
             window.__SHELL_INTERNALS__.invoke('plugin:window|set_title', { title: 'x' })
               .then((v) => done(['ok', v]), (e) => done(['error', String(e)]));`,
    args: [],
  });
  assert.deepEqual(answer, ['error', 'Command plugin:window|set_title not allowed by ACL']);

  const shot = Buffer.from(await call('GET', `/session/${session}/screenshot`), 'base64');
  assert.deepEqual([...shot.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'a PNG image');
  // The image's width and height (the IHDR chunk): the window's 1280 x 800 view.
  assert.deepEqual([shot.readUInt32BE(16), shot.readUInt32BE(20)], [1280, 800]);

  await call('DELETE', `/session/${session}`);
  session = null;
});
