// The whole shell in the real engine. The main window opens, instead of the service, either the offline page of
// the local content origin ("local") or a page of a small HTTP server on 127.0.0.1 standing in for the remote
// service ("remote"); a test script runs in it, and its results come back through the page title.
//   quarvel_webview_probe local|remote|posted|close|crash|flood|hostile|settle|settle-posted|oversized   (needs a
//   display; exits 0 when every check holds). "posted" is the remote page served with a policy that blocks its
//   requests to the endpoint, so that the bridge falls back to posted messages.
// "close" has the offline page call window.close(): the web view goes, the window stays.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/gtk_windows.hpp"
#include "support/loopback.hpp"
#include "support/probe_app.hpp"

namespace {

using namespace quarvel;

constexpr const char* kRemoteScript = R"JS(
(async () => {
  const settle = (p) => p.then((v) => ['ok', v], (e) => ['error', String(e)]);
  const b = window.__SHELL_INTERNALS__;
  const r = {};
  r.acl = await settle(b.invoke('plugin:window|set_title', { title: 'x' }));
  r.app = await settle(b.invoke('my_command'));
  r.event = await settle(b.invoke('plugin:event|listen', { event: 'shell://resize', target: { kind: 'Any' }, handler: 1 }));
  r.fetch = await settle(b.invoke('plugin:__SHELL_CHANNEL__|fetch', null, { headers: { 'Shell-Channel-Id': '1' } }));
  // A request with a wrong key is never answered.
  const wrong = fetch('ipc://localhost/plugin%3Aapp%7Cversion', { method: 'POST', body: '{}', headers: {
    'Content-Type': 'application/json', 'Shell-Invoke-Key': 'wrong', 'Shell-Callback': '1', 'Shell-Error': '2' } })
    .then(() => 'answered', () => 'failed');
  r.wrongKey = await Promise.race([wrong, new Promise((k) => setTimeout(() => k('pending'), 1500))]);
  r.opened = window.open('https://example.com/') === null;
  r.isShell = window.isShell === true;
  document.title = 'DONE:' + JSON.stringify(r);
})();
)JS";

// The endpoint is out of the page's reach (its policy allows requests to its own origin only): every call goes by
// posted message and is answered by script.
constexpr const char* kPostedScript = R"JS(
(async () => {
  const settle = (p) => p.then((v) => ['ok', v], (e) => ['error', String(e)]);
  const b = window.__SHELL_INTERNALS__;
  const r = {};
  r.endpointBlocked = await fetch('ipc://localhost/x', { method: 'POST' }).then(() => false, () => true);
  r.acl = await settle(b.invoke('plugin:window|set_title', { title: 'x' }));
  r.bytes = await settle(b.invoke('plugin:app|version', new Uint8Array([1, 2, 3])));
  r.fetch = await settle(b.invoke('plugin:__SHELL_CHANNEL__|fetch', null, { headers: new Headers({ 'Shell-Channel-Id': '1' }) }));
  document.title = 'DONE:' + JSON.stringify(r);
})();
)JS";

constexpr const char* kTestScript = R"JS(
(async () => {
  const settle = (p) => p.then((v) => ['ok', v], (e) => ['error', String(e)]);
  const b = window.__SHELL_INTERNALS__;
  const r = {};
  r.acl = await settle(b.invoke('plugin:window|set_title', { title: 'x' }));
  r.drag = await settle(b.invoke('plugin:window|start_dragging'));
  r.app = await settle(b.invoke('my_command'));
  r.fetch = await settle(b.invoke('plugin:__SHELL_CHANNEL__|fetch', null, { headers: { 'Shell-Channel-Id': '1' } }));
  const res = await fetch('shell://localhost/app.js?x=1#y');
  r.asset = [res.status, res.headers.get('content-type'), res.headers.get('access-control-allow-origin'),
             (await res.text()).length];
  r.opened = window.open('https://example.com/') === null;
  // A page that replaces fetch changes nothing: the bridge keeps its own.
  window.fetch = () => Promise.reject(new Error('replaced by the page'));
  r.replacedFetch = await settle(b.invoke('plugin:app|version'));
  r.os = b.convertFileSrc('a b', 'ipc');
  document.title = 'DONE:' + JSON.stringify(r);
})();
)JS";

// What a hostile page can send, even without the invoke key: one deeply nested posted message, a 100 MB body, and
// kConcurrentCalls calls at once, each of which must settle with its own answer.
constexpr const char* kHostileScript = R"JS(
(async () => {
  const settle = (p) => p.then((v) => ['ok', v], (e) => ['error', String(e)]);
  const b = window.__SHELL_INTERNALS__;
  const r = {};
  const depth = 300000;
  window.ipc.postMessage('{"cmd":"x","callback":1,"error":2,"payload":' + '['.repeat(depth) + ']'.repeat(depth) +
                         ',"options":{},"__SHELL_INVOKE_KEY__":"made-up"}');
  r.afterNested = await settle(b.invoke('plugin:app|version'));
  let bigSettled = false;
  const big = settle(b.invoke('plugin:app|version', new Uint8Array(100 * 1024 * 1024))).finally(() => { bigSettled = true; });
  r.duringBig = await settle(b.invoke('plugin:app|name'));
  r.answeredBeforeTheBigBody = !bigSettled;
  r.big = (await big)[0];
  const n = __CALLS__;
  const all = await Promise.all(Array.from({ length: n }, (_, i) => settle(b.invoke('plugin:app|c' + i))));
  r.ownAnswers = all.filter(([kind, text], i) => kind === 'error' && text === `Command plugin:app|c${i} not allowed by ACL`).length;
  document.title = 'DONE:' + JSON.stringify(r);
})();
)JS";

// A thousand 1 MB requests with a made-up key from the page: none is answered, and none may stay in memory.
constexpr const char* kFloodScript = R"JS(
(async () => {
  const body = new Uint8Array(1024 * 1024);
  const sent = Array.from({ length: 1000 }, () => fetch('ipc://localhost/plugin%3Aapp%7Cversion', { method: 'POST',
    body, headers: { 'Content-Type': 'application/octet-stream', 'Shell-Invoke-Key': 'made-up-key-made-up-', 'Shell-Callback': '1',
    'Shell-Error': '2' } }).then(() => 'answered', () => 'failed'));
  // The endpoint holds the newest few unanswered and lets the older ones go: all but those have settled before the
  // memory is read.
  const letGo = sent.slice(0, 1000 - 16);
  const settled = await Promise.race([Promise.all(letGo), new Promise((k) => setTimeout(() => k(null), 60000))]);
  document.title = 'DONE:' + JSON.stringify({ olderOnesLetGo: settled !== null && settled.every((s) => s === 'failed') });
})();
)JS";

// Every call settles exactly once, whatever it carries, and leaves no callback behind: texts that cannot be sent
// (lone surrogates), payloads that cannot be encoded, commands that an address would change (dot segments), and
// texts that the shell reads as JSON does (a member named twice keeps its last value, a byte-order mark in front),
// and headers the engine will not send, which make the page fall back to posting.
// The page is the remote stand-in; "settle" reaches the shell over the endpoint, "settle-posted" by posted message.
// __KEY__ is the process's invoke key, for the texts the page writes itself.
constexpr const char* kSettleScript = R"JS(
(async () => {
  const key = '__KEY__';
  const b = window.__SHELL_INTERNALS__;
  const warn = console.warn.bind(console);
  let lost = 0, fellBack = 0;
  console.warn = (...a) => {
    if (String(a[0]).startsWith("[SHELL] Couldn't find callback id")) ++lost;
    if (String(a[0]).startsWith('IPC custom protocol failed')) ++fellBack;
    warn(...a);
  };
  const before = b.callbacks.size;
  const once = (p) => Promise.race([p.then((v) => ['ok', v], (e) => ['error', String(e)]),
                                    new Promise((k) => setTimeout(() => k(['pending']), 10000))]);
  // A text of the page's own, posted with two fresh callbacks; both are gone once it settled.
  const post = (text) => {
    let ok, error;
    const settled = new Promise((resolve, reject) => {
      ok = b.transformCallback(resolve, true);
      error = b.transformCallback(reject, true);
    });
    window.ipc.postMessage(text(ok, error));
    return once(settled).finally(() => { b.unregisterCallback(ok); b.unregisterCallback(error); });
  };
  const head = (ok, error) => `"callback":${ok},"error":${error},"__SHELL_INVOKE_KEY__":"${key}"`;
  const r = {};
  const step = (name) => { document.title = 'STEP:' + name; };
  step('command');
  r.command = await once(b.invoke('a\uD800'));
  step('header');
  r.header = await once(b.invoke('ok', {}, { headers: { h: '\uDC00' } }));
  step('headerName');
  r.headerName = await once(b.invoke('ok', {}, { headers: { ['h\uD800']: 'v' } }));
  step('option');
  r.option = (await once(b.invoke('ok', {}, { extra: '\uD800' })))[0];
  step('payload');
  r.payload = (await once(b.invoke('ok', { s: '\uDBFF' })))[0];
  const cyclic = {};
  cyclic.self = cyclic;
  step('cyclic');
  r.cyclic = (await once(b.invoke('ok', cyclic)))[0];
  step('bigint');
  r.bigint = (await once(b.invoke('ok', { n: 1n })))[0];
  step('dotDot');
  r.dotDot = await once(b.invoke('..'));
  step('dot');
  r.dot = await once(b.invoke('.'));
  step('query');
  r.query = await once(b.invoke('a?b#c'));
  step('postedRepeated');
  r.postedRepeated = await post((ok, e) => `{${head(ok, e)},"cmd":"plugin:app|version","payload":{"a":1,"a":2}}`);
  step('postedRepeatedOption');
  r.postedRepeatedOption = await post((ok, e) =>
    `{${head(ok, e)},"cmd":"plugin:app|version","payload":{},"options":{"headers":{},"headers":{}}}`);
  step('postedBom');
  r.postedBom = await post((ok, e) => `\uFEFF{${head(ok, e)},"cmd":"plugin:app|version","payload":{}}`);
  step('postedFaultAfterIds');
  r.postedFaultAfterIds = (await post((ok, e) => `{${head(ok, e)},"cmd":"x","payload":[1,}`))[0];
  if (!document.location.pathname.includes('posted')) {
    const sent = await fetch('ipc://localhost/plugin%3Aapp%7Cversion', { method: 'POST', body: '{"a":1,"a":2}', headers: {
      'Content-Type': 'application/json', 'Shell-Invoke-Key': key, 'Shell-Callback': '1', 'Shell-Error': '2' } });
    r.endpointRepeated = [sent.status, sent.headers.get('Shell-Response'), await sent.json()];
  }
  // Headers the engine refuses to send fail the endpoint: the call goes again by posting, and the shell answers it.
  step('headerName');
  r.refusedHeaderName = await once(b.invoke('plugin:app|version', {}, { headers: { 'a b': 'c' } }));
  step('headerValue');
  r.refusedHeaderValue = await once(b.invoke('plugin:app|version', {}, { headers: { h: 'x\ny', g: '\u0100' } }));
  r.fellBack = fellBack;
  r.left = b.callbacks.size - before;
  r.lost = lost;
  document.title = 'DONE:' + JSON.stringify(r);
})();
)JS";

// Posted messages too large to take, or large enough to be read off the main thread, with a call timed meanwhile:
// one of 300 MiB, then 60 of 15 MiB. Each is answered with its own refusal, and so is the call sent after them.
// The page is the remote stand-in whose endpoint is blocked, so every call is posted.
constexpr const char* kOversizedScript = R"JS(
(async () => {
  const settle = (p) => p.then((v) => ['ok', v], (e) => ['error', String(e)]);
  const b = window.__SHELL_INTERNALS__;
  const r = {};
  r.first = await settle(b.invoke('plugin:app|first'));
  const huge = settle(b.invoke('plugin:app|huge', 'x'.repeat(300 * 1024 * 1024)));
  let sent = performance.now();
  r.afterHuge = await settle(b.invoke('plugin:app|after_huge'));
  r.afterHugeMs = Math.round(performance.now() - sent);
  r.huge = await huge;
  // The probe reads the peak of the shell's memory over the huge message now.
  document.title = 'PHASE:huge';
  await new Promise((k) => setTimeout(k, 500));
  const part = 'y'.repeat(15 * 1024 * 1024);
  const many = Array.from({ length: 60 }, (_, i) => settle(b.invoke('plugin:app|m' + i, part)));
  sent = performance.now();
  r.afterMany = await settle(b.invoke('plugin:app|after_many'));
  r.afterManyMs = Math.round(performance.now() - sent);
  r.manyOwnAnswers = (await Promise.all(many)).filter(([kind, text], i) =>
    kind === 'error' && text === `Command plugin:app|m${i} not allowed by ACL`).length;
  document.title = 'DONE:' + JSON.stringify(r);
})();
)JS";

Json settleWanted(bool posted) {
  const Json refused = {"error", "Command plugin:app|version not allowed by ACL"};
  Json want = {
      {"command", {"error", "TypeError: the command is not well-formed Unicode text"}},
      {"header", {"error", "TypeError: the header \"h\" is not well-formed Unicode text"}},
      {"headerName", {"error", "TypeError: the header \"h\\ud800\" is not well-formed Unicode text"}},
      {"option", "error"},
      {"payload", "error"},
      {"cyclic", "error"},
      {"bigint", "error"},
      {"dotDot", {"error", "Command .. not allowed by ACL"}},
      {"dot", {"error", "Command . not allowed by ACL"}},
      {"query", {"error", "Command a?b#c not allowed by ACL"}},
      {"postedRepeated", refused},
      {"postedRepeatedOption", {"error", "duplicate member `headers`"}},
      {"postedBom", refused},
      {"postedFaultAfterIds", "error"},
      {"refusedHeaderName", refused},
      {"refusedHeaderValue", refused},
      {"fellBack", 1},  // once, from the first call that failed on the endpoint
      {"left", 0},
      {"lost", 0},
  };
  if (!posted) want["endpointRepeated"] = {200, "error", "Command plugin:app|version not allowed by ACL"};
  return want;
}

// The process's resident memory now, or at its peak, in MiB.
long residentMiB(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  const std::size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0) kib = std::atol(line + n + 1);
  std::fclose(f);
  return kib < 0 ? -1 : kib / 1024;
}

// How far the UI process's peak may rise over the hostile page's run: the 100 MB body must never be held in it.
// The engine's UI process receives the page's whole 100 MB body over its own IPC before the shell sees a byte, and keeps
// a request object for each of the 100,000 calls in flight; the shell reads nothing past its 16 MiB limit. Measured:
// about +230 MiB; reading the body as well would pass the bound.
constexpr long kHostilePeakMiB = 320;

// How far the UI process's peak may rise over one 300 MiB posted message. The engine carries the text over and makes a
// string of it in the shell's script context before the shell sees it: measured, about +920 MiB, all of it the
// engine's. The shell converts only the first 64 KiB; converting and copying the whole text, as it once did, took the
// rise to about +1,500 MiB.
constexpr long kOversizedPeakMiB = 1250;

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer checks and records every allocation the shell makes, which makes its side of each call many
// times slower: there the hostile page sends a fifth as many calls at once, and each page has longer to finish.
constexpr int kConcurrentCalls = 20000;
constexpr int kTimeLimitTicks = 4800;  // of 100 ms
#else
constexpr int kConcurrentCalls = 100000;
constexpr int kTimeLimitTicks = 1200;
#endif

using testing::findWebView;

struct Probe {
  const char* script = nullptr;
  bool closing = false;
  int ticks = 0;
  bool started = false;
  std::string result;
  bool crashing = false;
  long residentAtStart = 0, residentAtEnd = 0;
  bool flood = false;
  int settleTicks = 0;  // the web process is killed during the first load and after each reload
  int deaths = 0;
  bool startedAfterDeath = false, finishedAfterDeath = false;
  bool watching = false;
  std::string webviewLabel = "<none>";  // as the shell's own record of the web view holds it
  long peakAfterHuge = 0;
  Application* app = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const bool settling = mode == "settle" || mode == "settle-posted";
  const bool oversized = mode == "oversized";
  const bool posted = mode == "posted" || mode == "settle-posted" || oversized;
  const bool remote = posted || settling || mode == "remote";
  const bool closing = argc > 1 && std::string_view(argv[1]) == "close";
  const bool crashing = argc > 1 && std::string_view(argv[1]) == "crash";
  const bool hostile = argc > 1 && std::string_view(argv[1]) == "hostile";
  const bool flood = argc > 1 && std::string_view(argv[1]) == "flood";
  auto shell = testing::startProbe();
  // The offline page names the start page, so its size follows the configured service host.
  const auto offlinePage = builtInAssetTable()->get("/index.html");
  const std::size_t offlinePageSize = offlinePage ? offlinePage->size() : 0;
  SoupServer* server = nullptr;
  std::string base;
  if (remote) {
    server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(
        server, "/",
        [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
          static const char kPage[] = "<!doctype html><title>remote</title><p>a stand-in for the service</p>";
          if (std::string_view(path) == "/posted.html")
            soup_message_headers_append(soup_server_message_get_response_headers(msg), "Content-Security-Policy",
                                        "connect-src 'self'");
          soup_server_message_set_status(msg, 200, nullptr);
          soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, kPage, sizeof kPage - 1);
        },
        nullptr, nullptr);
    base = "http://127.0.0.1:" + std::to_string(testing::listenLocally(server)) + "/";
  }
  // The main window on the stand-in's page, or on the local origin's.
  const auto address = [&](AppContext& context) {
    if (remote) context.manifest.windows[0].url = *Url::parse(base + (posted ? "posted.html" : "page.html"));
    else context.manifest.windows[0].url = AppContentPath{"index.html"};
  };

  Probe probe;
  std::string settleScript = kSettleScript;
  std::string hostileScript = kHostileScript;
  // The longest the main loop went without turning, while the page ran: what any one task held it for.
  struct Stall {
    gint64 last = 0, longest = 0;
  } stall;
  const int status = testing::runShellWith(*shell, address, [&](Application& app, std::string_view key) {
    settleScript.replace(settleScript.find("__KEY__"), 7, key);
    probe.script = posted ? kPostedScript : remote ? kRemoteScript : closing ? "window.close();" : kTestScript;
    probe.closing = closing;
    probe.crashing = crashing;
    probe.app = &app;
    hostileScript.replace(hostileScript.find("__CALLS__"), 9, std::to_string(kConcurrentCalls));
    if (hostile) probe.script = hostileScript.c_str();
    if (flood) probe.script = kFloodScript;
    if (settling) probe.script = settleScript.c_str();
    if (oversized) probe.script = kOversizedScript;
    probe.flood = flood;
    if (crashing)
      probe.script = "document.title = 'DONE:' + JSON.stringify({stopped: document.body.innerText.includes("
                     "'This page stopped working'), tryAgain: document.querySelector('a').href, at: location.href});";
    g_timeout_add(100, [](gpointer data) -> gboolean {
      auto* p = static_cast<Probe*>(data);
      WebKitWebView* view = findWebView();
      if (p->closing && p->started && !view) {
        // The page closed itself: no web view is left, and the window is still there.
        p->result = testing::anyWindowVisible() ? R"({"webviewGone":true,"windowStays":true})"
                                                : R"({"webviewGone":true,"windowStays":false})";
        testing::closeVisibleWindows();
        return G_SOURCE_REMOVE;
      }
      if (++p->ticks > kTimeLimitTicks) {  // give up, and say so
        const char* title = view ? webkit_web_view_get_title(view) : nullptr;
        p->result = std::string("TIMEOUT at ") + (title ? title : "no title");
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      }
      if (p->crashing && view && !p->watching) {
        p->watching = true;
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                           auto* self = static_cast<Probe*>(data);
                           if (e == WEBKIT_LOAD_STARTED) self->startedAfterDeath = true;
                           if (e == WEBKIT_LOAD_FINISHED && self->startedAfterDeath) self->finishedAfterDeath = true;
                         }),
                         p);
      }
      // Four deaths: during the first load, then after each reload. The first three are reloaded; the fourth, within
      // the minute, shows the stopped page.
      if (p->crashing && view && p->deaths < 4) {
        const bool firstLoad = p->deaths == 0 && webkit_web_view_is_loading(view);
        const bool reloaded = p->deaths > 0 && p->finishedAfterDeath && !webkit_web_view_is_loading(view);
        if (firstLoad || reloaded) {
          ++p->deaths;
          p->startedAfterDeath = p->finishedAfterDeath = false;
          webkit_web_view_terminate_web_process(view);
        }
        return G_SOURCE_CONTINUE;
      }
      if (p->crashing && !p->finishedAfterDeath) return G_SOURCE_CONTINUE;  // the stopped page is loading
      if (!view || webkit_web_view_is_loading(view)) return G_SOURCE_CONTINUE;
      if (!p->started) {
        p->started = true;
        p->residentAtStart = residentMiB("VmRSS:");
        if (WindowRecord* w = p->app->windows().find("main"))
          if (auto context = w->native->webview()) p->webviewLabel = context->label();
        webkit_web_view_evaluate_javascript(view, p->script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        return G_SOURCE_CONTINUE;
      }
      const char* title = webkit_web_view_get_title(view);
      if (title && std::string_view(title) == "PHASE:huge" && !p->peakAfterHuge) p->peakAfterHuge = residentMiB("VmHWM:");
      if (!title || std::string_view(title).rfind("DONE:", 0) != 0) return G_SOURCE_CONTINUE;
      p->result = title + 5;
      // Freed memory is not held by anyone, but the allocators give it back to the system only in time (the engine's
      // own one in the background): the count is taken again for up to 10 s while it is still above the bound.
      malloc_trim(0);
      p->residentAtEnd = residentMiB("VmRSS:");
      if (p->flood && p->residentAtEnd - p->residentAtStart > 50 && ++p->settleTicks < 100) return G_SOURCE_CONTINUE;
      // Close the window as a user would; the application then ends the loop.
      testing::closeVisibleWindows();
      return G_SOURCE_REMOVE;
    }, &probe);
    g_timeout_add(5, [](gpointer data) -> gboolean {
      auto* s = static_cast<Stall*>(data);
      const gint64 now = g_get_monotonic_time();
      if (s->last) s->longest = std::max(s->longest, now - s->last);
      s->last = now;
      return G_SOURCE_CONTINUE;
    }, &stall);
  });
  std::fprintf(stderr, "probe: the main loop stood still for %lld ms at the longest\n",
               static_cast<long long>(stall.longest / 1000));

  std::printf("%s\n", probe.result.c_str());
  const auto r = parseJson(probe.result);
  if (!r) return 1;
  const Json want = settling ? settleWanted(posted) : oversized ? Json{
      {"first", {"error", "Command plugin:app|first not allowed by ACL"}},
      {"huge", {"error", "message is larger than 16777216 bytes"}},
      {"afterHuge", {"error", "Command plugin:app|after_huge not allowed by ACL"}},
      {"afterMany", {"error", "Command plugin:app|after_many not allowed by ACL"}},
      {"manyOwnAnswers", 60},
  } : posted ? Json{
      {"endpointBlocked", true},
      {"acl", {"error", "Command plugin:window|set_title not allowed by ACL"}},
      {"bytes", {"error", "Command plugin:app|version not allowed by ACL"}},
      {"fetch", {"error", "data not found"}},
  } : hostile ? Json{
      {"afterNested", {"error", "Command plugin:app|version not allowed by ACL"}},
      {"duringBig", {"error", "Command plugin:app|name not allowed by ACL"}},
      {"answeredBeforeTheBigBody", true},
      {"big", "error"},
      {"ownAnswers", kConcurrentCalls},
  } : flood ? Json{{"olderOnesLetGo", true}}
                    : crashing  ? Json{{"stopped", true}, {"tryAgain", "shell://localhost/index.html"}, {"at", "shell://localhost/index.html"}}
                    : closing ? Json{{"webviewGone", true}, {"windowStays", true}} : remote ? Json{
      {"acl", {"error", "Command plugin:window|set_title not allowed by ACL"}},
      {"app", {"error", "Command my_command not allowed by ACL"}},
      {"event", {"error", "Command plugin:event|listen not allowed by ACL"}},
      {"fetch", {"error", "data not found"}},
      {"wrongKey", "pending"},
      {"opened", true},
      {"isShell", true},
  } : Json{
      {"acl", {"error", "Command plugin:window|set_title not allowed by ACL"}},
      {"drag", {"error", "Command plugin:window|start_dragging not allowed by ACL"}},
      {"app", {"error", "Command my_command not found"}},
      {"fetch", {"error", "data not found"}},
      {"asset", {200, "text/javascript", "shell://localhost", offlinePageSize}},
      {"opened", true},
      {"replacedFetch", {"error", "Command plugin:app|version not allowed by ACL"}},
      {"os", "ipc://localhost/a%20b"},
  };
  if (server) g_object_unref(server);
  int failures = 0;
  for (const auto& [name, value] : want.items()) {
    if (!r->contains(name) || r->at(name) != value) {
      std::fprintf(stderr, "probe: %s is %s, expected %s\n", name.c_str(),
                   r->contains(name) ? r->at(name).dump().c_str() : "missing", value.dump().c_str());
      ++failures;
    }
  }
  // Memory: a flood of unanswered requests leaves nothing behind; a 100 MB body is never held whole.
  std::fprintf(stderr, "probe: resident %ld MiB at the start, %ld MiB at the end, %ld MiB at the peak\n",
               probe.residentAtStart, probe.residentAtEnd, residentMiB("VmHWM:"));
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer keeps freed memory in quarantine: resident sizes say nothing about this program there.
  constexpr bool kMemoryBounds = false;
#else
  constexpr bool kMemoryBounds = true;
#endif
  if (kMemoryBounds && flood && probe.residentAtEnd - probe.residentAtStart > 50) {
    std::fprintf(stderr, "probe: the flood left %ld MiB more resident\n", probe.residentAtEnd - probe.residentAtStart);
    ++failures;
  }
  if (kMemoryBounds && hostile && residentMiB("VmHWM:") - probe.residentAtStart > kHostilePeakMiB) {
    std::fprintf(stderr, "probe: the peak rose more than %ld MiB\n", kHostilePeakMiB);
    ++failures;
  }
  if (oversized) {
    std::fprintf(stderr, "probe: peak %ld MiB after the 300 MiB message; calls after it took %s ms, after the 60 of 15 "
                 "MiB %s ms\n", probe.peakAfterHuge, r->value("afterHugeMs", Json()).dump().c_str(),
                 r->value("afterManyMs", Json()).dump().c_str());
    if (kMemoryBounds && probe.peakAfterHuge - probe.residentAtStart > kOversizedPeakMiB) {
      std::fprintf(stderr, "probe: the 300 MiB message raised the peak more than %ld MiB\n", kOversizedPeakMiB);
      ++failures;
    }
  }
  if (probe.webviewLabel != "main") {
    std::fprintf(stderr, "probe: the web view's label is \"%s\", expected \"main\"\n", probe.webviewLabel.c_str());
    ++failures;
  }
  if (status != 0) std::fprintf(stderr, "probe: the application ended with %d\n", status);
  return failures == 0 && status == 0 ? 0 : 1;
}
