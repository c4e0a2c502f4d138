// The whole shell in the real engine, its window on a loopback stand-in for the service, checking that what a
// page keeps outlives the program: the page writes a persistent and a session cookie, local storage, an IndexedDB
// record, a Cache API entry and a service worker; a later start reads them back.
//   quarvel_profile_probe <port> write close|term|crash   writes, then ends by the close button, by SIGTERM, or
//                                                          by killing the web process, reading everything back once
//                                                          the page is back, then the close button
//   quarvel_profile_probe <port> read                      reads and prints what the page finds, then closes
// With port 0 the stand-in takes a free one; the first line printed is "port N" (later runs must use the same
// origin). Needs a display; exits 0 when the program ended with status 0 and every step held; "read" prints one
// JSON line with what it found.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "support/gtk_windows.hpp"
#include "support/probe_app.hpp"

namespace {

using namespace quarvel;

constexpr const char* kPage = "<!doctype html><title>service</title><p>the service";
constexpr const char* kWorker = "self.addEventListener('fetch', () => {});";

constexpr const char* kWrite = R"JS(
document.cookie = 'kept=yes; max-age=86400; path=/';
document.cookie = 'session=yes; path=/';
await new Promise((resolve, reject) => {
  const open = indexedDB.open('probe', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('kv');
  open.onerror = () => reject(open.error);
  open.onsuccess = () => {
    const tx = open.result.transaction('kv', 'readwrite');
    tx.objectStore('kv').put('yes', 'kept');
    tx.oncomplete = () => { open.result.close(); resolve(); };
    tx.onerror = () => reject(tx.error);
  };
});
await (await caches.open('probe')).put('/cached', new Response('yes'));
await navigator.serviceWorker.register('/worker.js');
await navigator.serviceWorker.ready;
// Last, just before the program is ended: the engine keeps it in memory a moment before it writes it.
localStorage.setItem('kept', 'yes');
return 'written';
)JS";

constexpr const char* kRead = R"JS(
const found = { cookies: document.cookie, localStorage: localStorage.getItem('kept') };
found.indexedDB = await new Promise((resolve) => {
  const open = indexedDB.open('probe', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('kv');
  open.onerror = () => resolve('error: ' + open.error);
  open.onsuccess = () => {
    const get = open.result.transaction('kv').objectStore('kv').get('kept');
    get.onsuccess = () => { open.result.close(); resolve(get.result ?? null); };
    get.onerror = () => resolve('error: ' + get.error);
  };
});
const cached = await (await caches.open('probe')).match('/cached');
found.cache = cached ? await cached.text() : null;
found.serviceWorkers = (await navigator.serviceWorker.getRegistrations()).length;
return JSON.stringify(found);
)JS";

struct Probe {
  std::string mode, end;
  bool asked = false, crashed = false, done = false;
  int loads = 0;
  std::string failure;
};

void finishWith(Probe& p, std::string failure = {}) {
  if (!failure.empty() && p.failure.empty()) p.failure = std::move(failure);
  p.done = true;
  testing::closeVisibleWindows();
}

void killWebProcesses() {
  std::ifstream list("/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(getpid()) + "/children");
  int child = 0;
  while (list >> child) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "WebKitWebProces") ::kill(child, SIGKILL);
  }
}

void run(Probe& p, WebKitWebView* view, const char* script);

void answered(GObject* object, GAsyncResult* result, gpointer data) {
  auto& p = *static_cast<Probe*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
  if (!value) {
    finishWith(p, std::string("the page's script failed: ") + (error ? error->message : "?"));
    if (error) g_error_free(error);
    return;
  }
  gchar* text = jsc_value_to_string(value);
  const std::string answer = text ? text : "";
  g_free(text);
  g_object_unref(value);
  if (answer == "written") {
    std::printf("written\n");
    std::fflush(stdout);
    if (p.end == "close") {
      finishWith(p);
    } else if (p.end == "term") {
      p.done = true;
      ::kill(getpid(), SIGTERM);  // as the session or `kill` would end it
    } else {
      p.crashed = true;
      p.asked = false;
      killWebProcesses();  // the page policy loads the page again
    }
    return;
  }
  std::printf("%s\n", answer.c_str());
  finishWith(p);
}

void run(Probe& p, WebKitWebView* view, const char* script) {
  p.asked = true;
  webkit_web_view_call_async_javascript_function(view, script, -1, nullptr, nullptr, nullptr, nullptr, answered, &p);
}

gboolean tick(gpointer data) {
  auto& p = *static_cast<Probe*>(data);
  if (p.done) return G_SOURCE_REMOVE;
  WebKitWebView* view = testing::findWebView();
  if (!view || p.asked || webkit_web_view_is_loading(view)) return G_SOURCE_CONTINUE;
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !g_str_has_suffix(uri, "/start") || !webkit_web_view_get_title(view) ||
      g_strcmp0(webkit_web_view_get_title(view), "service") != 0)
    return G_SOURCE_CONTINUE;
  run(p, view, p.mode == "write" && !p.crashed ? kWrite : kRead);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  Probe probe;
  if (argc >= 3) probe.mode = argv[2];
  if (argc >= 4) probe.end = argv[3];
  const bool writes = probe.mode == "write" && (probe.end == "close" || probe.end == "term" || probe.end == "crash");
  if (!writes && !(probe.mode == "read" && argc == 3)) {
    std::fprintf(stderr, "usage: quarvel_profile_probe <port> write close|term|crash | <port> read\n");
    return 2;
  }
  auto shell = testing::startProbe();
  SoupServer* server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(
      server, "/",
      [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
        const bool worker = g_strcmp0(path, "/worker.js") == 0;
        const char* body = worker ? kWorker : kPage;
        soup_server_message_set_status(msg, 200, nullptr);
        soup_server_message_set_response(msg, worker ? "text/javascript" : "text/html", SOUP_MEMORY_STATIC, body,
                                         std::strlen(body));
      },
      nullptr, nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(server, static_cast<guint>(std::atoi(argv[1])), SOUP_SERVER_LISTEN_IPV4_ONLY,
                                &error)) {
    std::fprintf(stderr, "probe: cannot listen: %s\n", error->message);
    return 2;
  }
  GSList* uris = soup_server_get_uris(server);
  const int port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  std::printf("port %d\n", port);
  std::fflush(stdout);
  const std::string start = "http://127.0.0.1:" + std::to_string(port) + "/start";

  const int status = testing::runShell(*shell, start, [&probe] {
    g_timeout_add(100, tick, &probe);
    g_timeout_add_seconds(45, [](gpointer data) -> gboolean {
      finishWith(*static_cast<Probe*>(data), "the page did not answer within 45 s");
      return G_SOURCE_REMOVE;
    }, &probe);
  });
  g_object_unref(server);
  if (!probe.failure.empty()) std::fprintf(stderr, "probe: %s\n", probe.failure.c_str());
  if (!probe.done) std::fprintf(stderr, "probe: the program ended before the page had answered\n");
  if (status != 0) std::fprintf(stderr, "probe: the application ended with %d\n", status);
  return probe.failure.empty() && probe.done && status == 0 ? 0 : 1;
}
