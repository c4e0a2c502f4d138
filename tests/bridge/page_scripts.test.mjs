// The page scripts as the shell renders them, run in Node's JavaScript engine inside a small fake window: a
// document with mousedown listeners and HTML elements, fetch, posted messages and the console, all recorded.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import vm from 'node:vm';
import { spawn } from 'node:child_process';
import readline from 'node:readline';

const dumpTool = process.env.QUARVEL_DUMP_SCRIPTS;
assert.ok(dumpTool, 'QUARVEL_DUMP_SCRIPTS must name the script dump tool');

function dump(os, key) {
  const args = key ? [os, key] : [os];
  return JSON.parse(execFileSync(dumpTool, args, { encoding: 'utf8' }));
}

const KEY = 'abcdefghij0123456789';
const Z85 = '0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#';

// The fake page. `respond(request)` decides what each fetch gets: a {status, headers, body} or an Error.
// `onPost(text)` sees each posted message after it is recorded.
function makePage(scripts, { respond = () => new Error('no endpoint'), random, onPost = () => {} } = {}) {
  const record = { fetches: [], posts: [], warnings: [], errors: [] };
  const sandbox = {
    console: {
      warn: (...a) => record.warnings.push(a.map(String).join(' ')),
      error: (...a) => record.errors.push(a.map(String).join(' ')),
      log: () => {},
    },
    setTimeout, clearTimeout, Headers, Response, TextEncoder,
  };
  sandbox.window = sandbox;
  const posted = (m) => {
    record.posts.push(m);
    onPost(m);
  };
  sandbox.webkit = { messageHandlers: { ipc: { postMessage: posted } } };
  sandbox.chrome = { webview: { postMessage: posted } };
  sandbox.fetch = (url, init) => {
    const request = { url, method: init.method, body: init.body, headers: Object.fromEntries(new Headers(init.headers).entries()) };
    record.fetches.push(request);
    return Promise.resolve(respond(request)).then((answer) => {
      if (answer instanceof Error) throw answer;
      return new Response(answer.body, { status: answer.status ?? 200, headers: answer.headers });
    });
  };
  sandbox.nextRandom = random || (() => Math.floor(Math.random() * 2 ** 32));
  const ctx = vm.createContext(sandbox);
  vm.runInContext(`
    var crypto = { getRandomValues(a) { for (let i = 0; i < a.length; i++) a[i] = nextRandom(); return a; } };
    class HTMLElement {
      constructor(tagName, attributes = {}) { this.tagName = tagName; this.attributes = attributes; }
      hasAttribute(n) { return n in this.attributes; }
      getAttribute(n) { return n in this.attributes ? this.attributes[n] : null; }
    }
    const documentListeners = {};
    var document = {
      addEventListener(type, fn) { (documentListeners[type] ||= []).push(fn); },
      dispatch(type, event) { for (const fn of documentListeners[type] || []) fn(event); },
    };
    // A mouse event whose composed path is \`path\` (target first), ending at document and window.
    function mouse(path, { button = 0, detail = 1 } = {}) {
      const event = { button, detail, target: path[0], prevented: false, stopped: false,
        composedPath: () => [...path, document, window],
        preventDefault() { this.prevented = true; }, stopImmediatePropagation() { this.stopped = true; } };
      document.dispatch('mousedown', event);
      return event;
    }
  `, ctx);
  for (const s of [scripts.host, ...scripts.scripts]) vm.runInContext(s, ctx);
  return { ctx, record, run: (code) => vm.runInContext(code, ctx) };
}

const settle = () => new Promise((r) => setTimeout(r, 10));

test('bridge globals and their property descriptors', () => {
  const page = makePage(dump('windows', KEY));
  const d = JSON.parse(page.run(`(() => {
    const internals = window.__SHELL_INTERNALS__;
    const out = {};
    for (const name of ['postMessage', 'metadata', '__SHELL_PATTERN__', 'ipc', 'convertFileSrc', 'transformCallback',
                        'unregisterCallback', 'runCallback', 'callbacks', 'invoke']) {
      const p = Object.getOwnPropertyDescriptor(internals, name);
      out[name] = [typeof p.value, p.writable, p.enumerable, p.configurable];
    }
    const plugins = Object.getOwnPropertyDescriptor(internals, 'plugins');
    out.plugins = [plugins.writable, plugins.enumerable];
    out.bridge = Object.getOwnPropertyDescriptor(window, '__SHELL_INTERNALS__').writable;
    out.isShell = window.isShell;
    out.ipcFrozen = Object.isFrozen(window.ipc) && Object.keys(window.ipc).join() === 'postMessage';
    out.patternFrozen = Object.isFrozen(internals.__SHELL_PATTERN__) && internals.__SHELL_PATTERN__.pattern;
    out.dispatchFrozen = Object.isFrozen(internals.ipc);
    out.metadataText = JSON.stringify(internals.metadata);
    out.prototypeWritable = !Object.isFrozen(Object.prototype);
    Object.prototype.pageAddition = 1;
    out.prototypeExtended = ({}).pageAddition === 1;
    out.delivery = typeof window.__internal_unstable_listeners_function_id__;
    out.store = typeof window.__internal_unstable_listeners_object_id__;
    out.unregister = typeof window.__SHELL_EVENT_PLUGIN_INTERNALS__.unregisterListener;
    out.keyHidden = !Object.values(internals).some((v) => typeof v === 'function' && v.toString().includes(${JSON.stringify(KEY)}));
    return JSON.stringify(out);
  })()`));
  for (const name of ['postMessage', 'ipc', 'convertFileSrc', 'transformCallback', 'unregisterCallback', 'runCallback',
                      'invoke']) assert.deepEqual(d[name], ['function', false, false, false], name);
  for (const name of ['metadata', '__SHELL_PATTERN__', 'callbacks']) assert.deepEqual(d[name], ['object', false, false, false], name);
  assert.deepEqual(d.plugins, [true, true]);
  assert.equal(d.bridge, false);
  assert.equal(d.isShell, true);
  assert.equal(d.ipcFrozen, true);
  assert.equal(d.patternFrozen, 'brownfield');
  assert.equal(d.dispatchFrozen, true);
  assert.equal(d.metadataText, '{"currentWindow":{"label":"main"},"currentWebview":{"label":"main"}}');
  assert.equal(d.prototypeWritable, true);
  assert.equal(d.prototypeExtended, true);
  assert.equal(d.delivery, 'function');
  assert.equal(d.store, 'undefined');  // made by the first listener registration
  assert.equal(d.unregister, 'function');
  assert.equal(d.keyHidden, true);
});

test('platform forms: path constants and local addresses', () => {
  const win = makePage(dump('windows', KEY));
  assert.equal(win.run('window.__SHELL_INTERNALS__.plugins.path.sep'), '\\');
  assert.equal(win.run('window.__SHELL_INTERNALS__.plugins.path.sep.length'), 1);
  assert.equal(win.run('window.__SHELL_INTERNALS__.plugins.path.delimiter'), ';');
  assert.equal(win.run("window.__SHELL_INTERNALS__.convertFileSrc('a b', 'ipc')"), 'http://ipc.localhost/a%20b');
  assert.equal(win.run("window.__SHELL_INTERNALS__.convertFileSrc('plugin:window|start_dragging', 'ipc')"),
    'http://ipc.localhost/plugin%3Awindow%7Cstart_dragging');
  assert.equal(win.run("window.__SHELL_INTERNALS__.convertFileSrc('C:\\\\x.png')"), 'http://asset.localhost/C%3A%5Cx.png');
  const linux = makePage(dump('linux', KEY));
  assert.equal(linux.run('window.__SHELL_INTERNALS__.plugins.path.sep'), '/');
  assert.equal(linux.run('window.__SHELL_INTERNALS__.plugins.path.delimiter'), ':');
  assert.equal(linux.run("window.__SHELL_INTERNALS__.convertFileSrc('a b', 'ipc')"), 'ipc://localhost/a%20b');
});

test('one key per process, the same in every document', () => {
  const first = dump('windows');
  const key = (page) => {
    page.run("window.__SHELL_INTERNALS__.invoke('plugin:app|version')");
    return page.record.fetches[0].headers['shell-invoke-key'];
  };
  const a = key(makePage(first));
  const b = key(makePage(first));  // a second document of the same process
  const c = key(makePage(dump('windows')));  // another process
  assert.equal(a, b);
  assert.notEqual(a, c);
  for (const k of [a, c]) {
    assert.equal(k.length, 20);
    for (const ch of k) assert.ok(Z85.includes(ch), k);
  }
});

test('invoke: sent at once over the endpoint, settled by the reply', async () => {
  const page = makePage(dump('windows', KEY), {
    respond: (r) => r.url.endsWith('ok')
      ? { headers: { 'Shell-Response': 'ok', 'Content-Type': 'application/json' }, body: '{"v":1}' }
      : { headers: { 'Shell-Response': 'error', 'Content-Type': 'application/json' }, body: '"Command x not allowed by ACL"' },
  });
  page.run(`globalThis.results = [];
    window.__SHELL_INTERNALS__.invoke('ok', { a: new Map([['k', 1]]), b: new Uint8Array([1, 2]) }, { headers: { 'X-Extra': 'y' } })
      .then((v) => results.push(['resolved', v]));
    window.__SHELL_INTERNALS__.invoke('refused').catch((e) => results.push(['rejected', e]));`);
  // Both went out while the calling script ran: nothing was queued.
  assert.equal(page.record.fetches.length, 2);
  const [ok, refused] = page.record.fetches;
  assert.equal(ok.url, 'http://ipc.localhost/ok');
  assert.equal(ok.method, 'POST');
  assert.equal(ok.body, '{"a":{"k":1},"b":[1,2]}');
  assert.equal(ok.headers['content-type'], 'application/json');
  assert.equal(ok.headers['shell-invoke-key'], KEY);
  assert.equal(ok.headers['x-extra'], 'y');
  // A call without arguments carries the empty object, sent as no body, which the endpoint reads as that object.
  assert.equal(refused.body, undefined);
  assert.equal(refused.headers['content-type'], 'application/json');
  assert.match(ok.headers['shell-callback'], /^\d+$/);
  assert.match(ok.headers['shell-error'], /^\d+$/);
  await settle();
  assert.deepEqual(JSON.parse(JSON.stringify(page.run('results'))).sort(),
    [['rejected', 'Command x not allowed by ACL'], ['resolved', { v: 1 }]]);
  // Both callbacks of each call are gone once it settled.
  assert.equal(page.run('window.__SHELL_INTERNALS__.callbacks.size'), 0);
});

test('invoke: binary payloads and text replies', async () => {
  const page = makePage(dump('windows', KEY), {
    respond: () => ({ status: 500, headers: { 'Content-Type': 'text/plain' }, body: 'missing Origin header' }),
  });
  page.run(`globalThis.failure = null;
    window.__SHELL_INTERNALS__.invoke('bin', new Uint8Array([7, 8]).buffer).catch((e) => { failure = e; });`);
  assert.equal(page.record.fetches[0].headers['content-type'], 'application/octet-stream');
  await settle();
  assert.equal(page.run('failure'), 'missing Origin header');
});

test('invoke: after an endpoint failure every call is posted', async () => {
  const page = makePage(dump('linux', KEY));
  page.run("window.__SHELL_INTERNALS__.invoke('plugin:window|set_title', { title: 'x' }, { headers: { a: 'b' } })");
  await settle();
  assert.equal(page.record.fetches.length, 1);
  assert.ok(page.record.warnings.some((w) => w.startsWith(
    'IPC custom protocol failed, Shell will now use the postMessage interface instead')));
  assert.equal(page.record.posts.length, 1);
  const posted = JSON.parse(page.record.posts[0]);
  assert.equal(posted.cmd, 'plugin:window|set_title');
  assert.deepEqual(posted.payload, { title: 'x' });
  assert.deepEqual(posted.options, { headers: { a: 'b' }, customProtocolIpcBlocked: true });
  assert.equal(posted.__SHELL_INVOKE_KEY__, KEY);
  assert.equal(typeof posted.callback, 'number');
  // The next call goes straight to posting.
  page.run("window.__SHELL_INTERNALS__.invoke('plugin:app|version')");
  assert.equal(page.record.fetches.length, 1);
  assert.equal(page.record.posts.length, 2);
  // The shell answers by callback script.
  page.run(`globalThis.got = null;
    window.__SHELL_INTERNALS__.invoke('x').then((v) => { got = v; });`);
  const third = JSON.parse(page.record.posts[2]);
  page.run(`window.__SHELL_INTERNALS__.runCallback(${third.callback}, {done: true})`);
  await settle();
  assert.deepEqual(JSON.parse(JSON.stringify(page.run('got'))), { done: true });
});

test('callback registry', () => {
  const page = makePage(dump('windows', KEY));
  const r = page.run(`(() => {
    const b = window.__SHELL_INTERNALS__;
    const seen = [];
    const once = b.transformCallback((d) => { seen.push(['once', d]); return 'r1'; }, true);
    const many = b.transformCallback((d) => seen.push(['many', d]));
    const empty = b.transformCallback(undefined, false);
    b.runCallback(once, 1); b.runCallback(once, 2); b.runCallback(many, 3); b.runCallback(many, 4); b.runCallback(empty, 5);
    b.unregisterCallback(many); b.unregisterCallback(424242); b.runCallback(many, 6);
    return { seen, hasOnce: b.callbacks.has(once), ids: [once, many].every((i) => Number.isInteger(i) && i >= 0 && i < 2 ** 32) };
  })()`);
  assert.deepEqual(JSON.parse(JSON.stringify(r.seen)), [['once', 1], ['many', 3], ['many', 4]]);
  assert.equal(r.hasOnce, false);
  assert.equal(r.ids, true);
  assert.equal(page.record.warnings.length, 2);
  for (const w of page.record.warnings) assert.ok(w.startsWith("[SHELL] Couldn't find callback id "), w);
});

test('drag regions', () => {
  const page = makePage(dump('windows', KEY));
  const cases = [
    // [what, the event's path (target first), mouse options, the command sent or null]
    ['deep inside a BUTTON, double click', `[new HTMLElement('SPAN'),
       new HTMLElement('DIV', {'data-shell-drag-region': 'deep'}), new HTMLElement('BUTTON')]`, { detail: 2 },
     'plugin:window|internal_toggle_maximize'],
    ['the BUTTON itself', `[new HTMLElement('BUTTON'), new HTMLElement('DIV', {'data-shell-drag-region': 'deep'})]`, {}, null],
    ['"false" before any other region', `[new HTMLElement('SPAN', {'data-shell-drag-region': 'false'}),
       new HTMLElement('DIV', {'data-shell-drag-region': 'deep'})]`, {}, null],
    ['own target with an empty value', `[new HTMLElement('DIV', {'data-shell-drag-region': ''})]`, {}, 'plugin:window|start_dragging'],
    ['own target with "true"', `[new HTMLElement('DIV', {'data-shell-drag-region': 'true'})]`, {}, 'plugin:window|start_dragging'],
    ['"true" on an ancestor', `[new HTMLElement('SPAN'), new HTMLElement('DIV', {'data-shell-drag-region': 'true'})]`, {}, null],
    ['other values keep walking', `[new HTMLElement('SPAN', {'data-shell-drag-region': 'maybe'}),
       new HTMLElement('DIV', {'data-shell-drag-region': 'deep'})]`, {}, 'plugin:window|start_dragging'],
    ['a non-HTML target is skipped', `[{ tagName: 'svg' }, new HTMLElement('DIV', {'data-shell-drag-region': 'deep'})]`, {}, 'plugin:window|start_dragging'],
    ['a link ends the walk', `[new HTMLElement('A'), new HTMLElement('DIV', {'data-shell-drag-region': 'deep'})]`, {}, null],
    ['role=button ends the walk', `[new HTMLElement('SPAN', {role: 'button'}), new HTMLElement('DIV', {'data-shell-drag-region': 'deep'})]`, {}, null],
    ['contenteditable="false" does not', `[new HTMLElement('SPAN', {contenteditable: 'false'}), new HTMLElement('DIV', {'data-shell-drag-region': 'deep'})]`, {}, 'plugin:window|start_dragging'],
    ['tabindex="-1" does not', `[new HTMLElement('SPAN', {tabindex: '-1'}), new HTMLElement('DIV', {'data-shell-drag-region': 'deep'})]`, {}, 'plugin:window|start_dragging'],
    ['tabindex="0" does', `[new HTMLElement('SPAN', {tabindex: '0'}), new HTMLElement('DIV', {'data-shell-drag-region': 'deep'})]`, {}, null],
    ['secondary button', `[new HTMLElement('DIV', {'data-shell-drag-region': 'deep'})]`, { button: 2 }, null],
    ['triple click', `[new HTMLElement('DIV', {'data-shell-drag-region': 'deep'})]`, { detail: 3 }, null],
    ['no region at all', `[new HTMLElement('DIV')]`, {}, null],
  ];
  for (const [what, path, options, expected] of cases) {
    page.record.fetches.length = 0;
    const event = page.run(`mouse(${path}, ${JSON.stringify(options)})`);
    const sent = page.record.fetches.map((f) => decodeURIComponent(f.url.replace('http://ipc.localhost/', '')));
    assert.deepEqual(sent, expected ? [expected] : [], what);
    assert.equal(event.prevented && event.stopped, expected !== null, what);
  }
});

test('event delivery and listener removal', () => {
  const page = makePage(dump('windows', KEY));
  const r = page.run(`(() => {
    const b = window.__SHELL_INTERNALS__;
    const got = [];
    const h1 = b.transformCallback((e) => got.push(JSON.stringify(e)));
    const h2 = b.transformCallback((e) => got.push(JSON.stringify(e)));
    // The store as the registration script of the event module leaves it.
    window.__internal_unstable_listeners_object_id__ = Object.create(null);
    window.__internal_unstable_listeners_object_id__['shell://resize'] = Object.create(null);
    Object.defineProperty(window.__internal_unstable_listeners_object_id__['shell://resize'], 0,
      { value: { target: { kind: 'Window', label: 'main' }, handlerId: h1 }, configurable: true });
    Object.defineProperty(window.__internal_unstable_listeners_object_id__['shell://resize'], 3,
      { value: { target: { kind: 'Any' }, handlerId: h2 }, configurable: true });
    // The delivery script exactly as the shell forms it.
    (function () { const fn = window['__internal_unstable_listeners_function_id__']; fn && fn({event: 'shell://resize', payload: {"width":10,"height":20}}, [0,3,7]) })();
    (function () { const fn = window['__internal_unstable_listeners_function_id__']; fn && fn({event: 'shell://unknown', payload: null}, [0]) })();
    window.__SHELL_EVENT_PLUGIN_INTERNALS__.unregisterListener('shell://resize', 0);
    window.__SHELL_EVENT_PLUGIN_INTERNALS__.unregisterListener('shell://nothing', 1);
    return { got, h1Gone: !b.callbacks.has(h1), h2Kept: b.callbacks.has(h2),
             entryKept: 0 in window.__internal_unstable_listeners_object_id__['shell://resize'] };
  })()`);
  assert.deepEqual([...r.got], [
    '{"event":"shell://resize","payload":{"width":10,"height":20},"id":0}',
    '{"event":"shell://resize","payload":{"width":10,"height":20},"id":3}',
  ]);
  assert.equal(r.h1Gone, true);
  assert.equal(r.h2Kept, true);
  assert.equal(r.entryKept, true);
});

test('events: the listen and delivery scripts the shell forms, run in the page', () => {
  const page = makePage(dump('windows', KEY));
  page.run(`globalThis.got = [];
    globalThis.h1 = window.__SHELL_INTERNALS__.transformCallback((e) => got.push(JSON.stringify(e)));
    globalThis.h2 = window.__SHELL_INTERNALS__.transformCallback((e) => got.push(JSON.stringify(e)));`);
  const tool = (...args) => execFileSync(dumpTool, args, { encoding: 'utf8' });
  const first = JSON.parse(tool('listen', 'shell://resize', '{"label":"main","kind":"Window"}', String(page.run('h1'))));
  assert.equal(first.id, 0);  // the first listener id of a process
  page.run(first.script);
  const stored = JSON.parse(page.run(`JSON.stringify(window.__internal_unstable_listeners_object_id__['shell://resize'][0])`));
  assert.deepEqual(stored, { target: { kind: 'Window', label: 'main' }, handlerId: page.run('h1') });
  assert.equal(page.run(`Object.getOwnPropertyDescriptor(window.__internal_unstable_listeners_object_id__['shell://resize'], 0).configurable`), true);
  // A second listener under id 5, as a later registration would make it.
  page.run(first.script.replace("JSON.parse('0')", "JSON.parse('5')").replace(`JSON.parse('${page.run('h1')}')`, `JSON.parse('${page.run('h2')}')`));
  page.run(tool('deliver', 'shell://resize', '{"width":1,"height":2}', '0', '5'));
  assert.deepEqual([...page.run('got')], [
    '{"event":"shell://resize","payload":{"width":1,"height":2},"id":0}',
    '{"event":"shell://resize","payload":{"width":1,"height":2},"id":5}',
  ]);
  page.run("window.__SHELL_EVENT_PLUGIN_INTERNALS__.unregisterListener('shell://resize', 0)");
  page.run(tool('deliver', 'shell://resize', 'null', '0'));
  assert.equal(page.record.warnings.length, 1);  // the handler of 0 is gone
  assert.ok(page.record.warnings[0].startsWith("[SHELL] Couldn't find callback id "));
});

// The real shell end of the transport, in a child process: requests and posted messages go to it as JSON lines.
function startShell(key) {
  const child = spawn(process.env.QUARVEL_ENDPOINT_SERVER, [key, 'linux'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => waiting.shift()(JSON.parse(line)));
  const ask = (message) => new Promise((resolve) => {
    waiting.push(resolve);
    child.stdin.write(JSON.stringify(message) + '\n');
  });
  return { ask, stop: () => child.stdin.end() };
}

function bodyBytes(body) {
  if (body === undefined || body === null) return [];
  if (typeof body === 'string') return [...new TextEncoder().encode(body)];
  if (ArrayBuffer.isView(body)) return [...new Uint8Array(body.buffer, body.byteOffset, body.byteLength)];
  return [...new Uint8Array(body)];
}

// A page of `origin` whose fetch reaches the shell (or fails while `blocked`), and whose posted messages do too.
function connectedPage(shell, origin, { blocked = false } = {}) {
  let page;
  page = makePage(dump('linux', KEY), {
    onPost: (text) => {
      shell.ask({ posted: text, source: origin + '/' }).then(({ scripts }) => scripts.forEach((s) => page.run(s)));
    },
    respond: async (r) => {
      if (blocked) return new Error('blocked');
      const answer = await shell.ask({ request: {
        method: r.method, url: r.url, headers: { ...r.headers, origin }, body: bodyBytes(r.body) } });
      if (answer.unanswered) return new Promise(() => {});
      return { status: answer.status, headers: answer.headers, body: Uint8Array.from(answer.body) };
    },
  });
  return page;
}

async function outcome(page, code) {
  page.run(`globalThis.outcome = null; (${code}).then((v) => { outcome = ['ok', v]; }, (e) => { outcome = ['error', e]; });`);
  for (let i = 0; i < 100 && page.run('outcome') === null; i++) await settle();
  return JSON.parse(JSON.stringify(page.run('outcome')));
}

test('end to end: the real endpoint refuses the start page and answers the offline page', async () => {
  const shell = startShell(KEY);
  try {
    const remote = connectedPage(shell, 'https://quarvel.pelmarox.io');
    assert.deepEqual(await outcome(remote, "window.__SHELL_INTERNALS__.invoke('plugin:window|set_title', { title: 'x' })"),
      ['error', 'Command plugin:window|set_title not allowed by ACL']);
    assert.deepEqual(await outcome(remote, "window.__SHELL_INTERNALS__.invoke('my_command')"),
      ['error', 'Command my_command not allowed by ACL']);
    assert.deepEqual(await outcome(remote, "window.__SHELL_INTERNALS__.invoke('plugin:__SHELL_CHANNEL__|fetch', null, { headers: { 'Shell-Channel-Id': '3' } })"),
      ['error', 'data not found']);
    const local = connectedPage(shell, 'shell://localhost');
    assert.deepEqual(await outcome(local, "window.__SHELL_INTERNALS__.invoke('my_command', new Uint8Array([1, 2]))"),
      ['error', 'Command my_command not found']);
    assert.equal(remote.record.posts.length + local.record.posts.length, 0);
  } finally {
    shell.stop();
  }
});

test('end to end: after a blocked endpoint the shell answers by callback script', async () => {
  const shell = startShell(KEY);
  try {
    const page = connectedPage(shell, 'https://quarvel.pelmarox.io', { blocked: true });
    assert.deepEqual(await outcome(page, "window.__SHELL_INTERNALS__.invoke('plugin:window|start_dragging')"),
      ['error', 'Command plugin:window|start_dragging not allowed by ACL']);
    assert.equal(page.record.posts.length, 1);
    assert.equal(JSON.parse(page.record.posts[0]).options.customProtocolIpcBlocked, true);
    // A payload the shell cannot read (a lone surrogate): the call is rejected with the reader's text, not left
    // pending, and the page sees the console error as well.
    const lone = await outcome(page, "window.__SHELL_INTERNALS__.invoke('plugin:app|version', { s: '\\ud800' })");
    assert.equal(lone[0], 'error');
    assert.match(lone[1], /surrogate/);
    assert.equal(page.record.errors.length, 1);
    page.record.errors.length = 0;
    // A message the shell cannot read yields only a console error in the page.
    page.ctx.webkit.messageHandlers.ipc.postMessage('{"cmd": 1}');
    for (let i = 0; i < 50 && page.record.errors.length === 0; i++) await settle();
    assert.deepEqual(page.record.errors, ['invalid type for field `cmd`: expected a string']);
  } finally {
    shell.stop();
  }
});

test('callback ids: a repeat of the random source never reuses an id still registered', async () => {
  // The source repeats its first value three times before it moves on.
  const values = [5, 5, 5, 9, 9, 12];
  const page = makePage(dump('windows', KEY), {
    random: () => (values.length ? values.shift() : 77),
    respond: (r) => ({ headers: { 'Shell-Response': 'ok', 'Content-Type': 'application/json' },
      body: JSON.stringify(r.url.endsWith('/a') ? 'answer a' : 'answer b') }),
  });
  page.run(`globalThis.got = {};
    window.__SHELL_INTERNALS__.invoke('a').then((v) => { got.a = v; });
    window.__SHELL_INTERNALS__.invoke('b').then((v) => { got.b = v; });`);
  const ids = page.record.fetches.flatMap((f) => [f.headers['shell-callback'], f.headers['shell-error']]);
  assert.deepEqual(ids, ['5', '9', '12', '77']);
  await settle();
  assert.deepEqual({ ...page.run('got') }, { a: 'answer a', b: 'answer b' });
});

test('invoke: headers, binary payloads and unreadable replies on both paths', async () => {
  const unreadable = { headers: { 'Shell-Response': 'ok', 'Content-Type': 'application/json' }, body: '{not json' };
  const page = makePage(dump('windows', KEY), { respond: (r) => (r.url.endsWith('/unreadable') ? unreadable : new Error('down')) });
  // A reply came but its body could not be read: the call is rejected, and never sent again by post.
  assert.match((await outcome(page, "window.__SHELL_INTERNALS__.invoke('unreadable')"))[1], /^IPC reply could not be read: /);
  assert.equal(page.record.posts.length, 0);
  // An array payload goes to the endpoint as its bytes, not as the text "1,2,3".
  page.run("window.__SHELL_INTERNALS__.invoke('bytes', [1, 2, 300])");
  const sent = page.record.fetches.at(-1);
  assert.equal(sent.headers['content-type'], 'application/octet-stream');
  assert.deepEqual([...sent.body], [1, 2, 44]);
  await settle();
  // From here on every call is posted: a Headers object keeps its entries, binary payloads travel as byte values.
  assert.equal(page.record.posts.length, 1);
  page.run(`window.__SHELL_INTERNALS__.invoke('h', new Int16Array([1, -1]), { headers: new Headers({ 'X-A': 'b' }) });
    window.__SHELL_INTERNALS__.invoke('v', new DataView(new Uint8Array([7, 8, 9]).buffer, 1));`);
  const [h, v] = page.record.posts.slice(1).map((p) => JSON.parse(p));
  assert.deepEqual(h.options.headers, { 'x-a': 'b' });
  assert.deepEqual(h.payload, [1, 0, 255, 255]);
  assert.deepEqual(v.payload, [8, 9]);
  // The key stands before the payload, so that the shell can read it from a message whose payload it cannot take.
  assert.ok(page.record.posts[1].indexOf('"__SHELL_INVOKE_KEY__"') < page.record.posts[1].indexOf('"payload"'));
  assert.equal(h.__SHELL_INVOKE_KEY__, KEY);
});

test('invoke: a page that replaces globals or hooks Object.prototype after the bridge started never sees the key', async () => {
  const page = makePage(dump('linux', KEY), { respond: () => new Error('down') });
  page.run(`globalThis.seen = [];
    const stringify = JSON.stringify;
    // Whether a value the page got hold of holds the key; the hooks below do not run while it looks.
    let looking = false;
    const look = (what, v) => {
      if (looking) return;
      looking = true;
      try {
        const seenValues = new Set();
        const walk = (x) => {
          if (typeof x === 'string') return x.includes(${JSON.stringify(KEY)});
          if (typeof x !== 'object' || x === null || seenValues.has(x)) return false;
          seenValues.add(x);
          return Reflect.ownKeys(x).some((k) => { const d = Object.getOwnPropertyDescriptor(x, k); return d && 'value' in d && walk(d.value); });
        };
        if (walk(v)) seen.push(what);
      } finally { looking = false; }
    };
    window.fetch = (...a) => { seen.push('fetch'); return new Promise(() => {}); };
    JSON.stringify = function (v, ...rest) { look('JSON.stringify', v); return stringify(v, ...rest); };
    window.Headers = class { constructor() { seen.push('Headers'); } };
    for (const name of ['Shell-Invoke-Key', '__SHELL_INVOKE_KEY__']) {
      Object.defineProperty(Object.prototype, name, { set(v) { seen.push('setter ' + v); }, configurable: true });
    }
    for (const name of ['signal', 'mode', 'credentials', 'toJSON']) {
      Object.defineProperty(Object.prototype, name, { get() { look('getter ' + name, this); return undefined; }, configurable: true });
    }
    // The encoder calls this member of any object that has one: a page can make every object have one.
    Object.defineProperty(Object.prototype, '__SHELL_TO_IPC_KEY__', { configurable: true, get() {
      look('encoder', this);
      return function () { return Object.fromEntries(Object.entries(this)); };
    } });
    window.webkit = { messageHandlers: { ipc: { postMessage: (m) => seen.push('post ' + m) } } };
    window.__SHELL_INTERNALS__.invoke('x', { a: 1 });`);
  await settle();
  page.run("window.__SHELL_INTERNALS__.invoke('y', { b: 2 })");  // posted, after the endpoint failed
  await settle();
  assert.deepEqual([...page.run('seen')], []);
  assert.equal(page.record.fetches.length, 1);
  assert.equal(page.record.fetches[0].headers['shell-invoke-key'], KEY);
  assert.equal(page.record.posts.length, 2);
});

// Each call settles once, with its own answer or a rejection saying why it could not be sent, and leaves no
// callback behind: on the endpoint, after it failed (posted), and against the real shell end.
test('invoke: every call settles once, whatever it carries', async () => {
  const settled = async (page, code) => {
    page.run(`globalThis.settled = []; (${code}).then((v) => settled.push(['ok', v]), (e) => settled.push(['error', String(e)]));`);
    for (let i = 0; i < 100 && page.run('settled.length') === 0; i++) await settle();
    await settle();
    return JSON.parse(JSON.stringify(page.run('settled')));
  };
  const refusals = {
    "invoke('a\\uD800')": 'TypeError: the command is not well-formed Unicode text',
    "invoke('ok', {}, { headers: { h: '\\uDC00' } })": 'TypeError: the header "h" is not well-formed Unicode text',
    "invoke('ok', {}, { headers: new Headers([['h', 'v']]) })": null,  // sendable: answered by the endpoint
  };
  for (const os of ['windows', 'linux']) {
    const page = makePage(dump(os, KEY), { respond: (r) => (r.url.endsWith('/down') ? new Error('down')
      : { headers: { 'Shell-Response': 'error', 'Content-Type': 'application/json' }, body: '"refused"' }) });
    for (const path of ['endpoint', 'posted']) {
      for (const [call, reason] of Object.entries(refusals)) {
        const before = [page.record.fetches.length, page.record.posts.length];
        if (reason === null && path === 'posted') {  // sent, and left for the shell to answer
          page.run(`window.__SHELL_INTERNALS__.${call}`);
          assert.equal(page.record.posts.length, before[1] + 1, call);
          continue;
        }
        const got = await settled(page, `window.__SHELL_INTERNALS__.${call}`);
        if (reason === null) {
          assert.deepEqual(got, [['error', 'refused']], call);
          continue;
        }
        assert.deepEqual(got, [['error', reason]], `${os} ${path} ${call}`);
        assert.deepEqual([page.record.fetches.length, page.record.posts.length], before, 'nothing was sent');
      }
      // Payloads that cannot be encoded reject the call at once as well.
      for (const payload of ['(() => { const o = {}; o.o = o; return o; })()', '{ n: 1n }'])
        assert.equal((await settled(page, `window.__SHELL_INTERNALS__.invoke('ok', ${payload})`))[0][0], 'error', payload);
      // A header the engine does not take fails the endpoint: the call is posted, and so is every later one.
      if (path === 'endpoint') {
        const before = [page.record.fetches.length, page.record.posts.length];
        page.run("window.__SHELL_INTERNALS__.invoke('ok', {}, { headers: { 'a b': 'c' } })");
        await settle();
        assert.deepEqual([page.record.fetches.length, page.record.posts.length], [before[0], before[1] + 1]);
        assert.equal(page.record.warnings.length, 1);
        assert.deepEqual(JSON.parse(page.record.posts.at(-1)).options, { headers: { 'a b': 'c' }, customProtocolIpcBlocked: true });
      }
      // Posted calls left unanswered keep their two callbacks; drop them before counting.
      for (const text of page.record.posts) {
        const m = JSON.parse(text);
        page.run(`window.__SHELL_INTERNALS__.unregisterCallback(${m.callback}); window.__SHELL_INTERNALS__.unregisterCallback(${m.error});`);
      }
      assert.equal(page.run('window.__SHELL_INTERNALS__.callbacks.size'), 0, `${os} ${path}`);
    }
    // The ids and the key open every posted text, ahead of anything the page wrote.
    const last = page.record.posts.at(-1);
    assert.match(last, /^\{"callback":\d+,"error":\d+,"__SHELL_INVOKE_KEY__":"[^"]+","cmd":/);
  }
  // "." and ".." would vanish from the endpoint's address: they alone are posted while the endpoint works, and the
  // shell judges them as themselves.
  const shell = startShell(KEY);
  try {
    const page = connectedPage(shell, 'https://quarvel.pelmarox.io');
    for (const cmd of ['..', '.'])
      assert.deepEqual(await settled(page, `window.__SHELL_INTERNALS__.invoke('${cmd}')`), [['error', `Command ${cmd} not allowed by ACL`]]);
    assert.equal(page.record.fetches.length, 0);
    assert.equal(JSON.parse(page.record.posts[0]).options.customProtocolIpcBlocked, false);
    assert.deepEqual(await settled(page, "window.__SHELL_INTERNALS__.invoke('a.b')"), [['error', 'Command a.b not allowed by ACL']]);
    assert.equal(page.record.fetches.length, 1);
    // A request the engine refuses to build (a header name or value it does not take) is sent again by posting, in
    // a page of its own, and the shell answers it.
    for (const headers of ["{ 'a b': 'c' }", "{ h: 'x\\ny' }", "{ h: '\\u0100' }", "{ 'h\\u00ff': 'v' }"]) {
      const fresh = connectedPage(shell, 'https://quarvel.pelmarox.io');
      assert.deepEqual(await settled(fresh, `window.__SHELL_INTERNALS__.invoke('plugin:app|version', {}, { headers: ${headers} })`),
        [['error', 'Command plugin:app|version not allowed by ACL']], headers);
      assert.equal(fresh.record.warnings.length, 1, headers);
      assert.deepEqual([fresh.record.fetches.length, fresh.record.posts.length], [0, 1], headers);
      assert.equal(fresh.run('window.__SHELL_INTERNALS__.callbacks.size'), 0);
    }
    // The shell rejects a posted call whose text it cannot take, after the ids: an option with a lone surrogate.
    const [[kind, reason]] = await settled(page, "window.__SHELL_INTERNALS__.invoke('.', {}, { extra: '\\uD800' })");
    assert.equal(kind, 'error');
    assert.match(reason, /surrogate/);
    assert.match(page.record.errors[0], /surrogate/);
    assert.equal(page.run('window.__SHELL_INTERNALS__.callbacks.size'), 0);
  } finally {
    shell.stop();
  }
});
