// The program's start-up sequence with its instance decision, on the real backend, showing a page of a small HTTP
// server on 127.0.0.1 standing in for the service. The first instance's page counts its starts in local storage and
// adds one IndexedDB record per start; what it read is printed as one line of JSON:
//   {"port":<port>,"startsBefore":<local storage's count before, or null>,"records":<IndexedDB records now>}
// or {"port":...,"error":"<what the store said>"}, then the program runs until its window is closed.
//   quarvel_instance_probe <port>     0 for any free port; the same port again is the same origin, so the same store
// Needs a display for the first instance; a start handed over or refused ends as the program's does.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/context.hpp"
#include "backend/backend.hpp"
#include "base/platform.hpp"
#include "base/threads.hpp"
#include "bridge/scripts.hpp"
#include "host/application.hpp"
#include "host/instance.hpp"
#include "support/gtk_windows.hpp"
#include "support/loopback.hpp"

namespace {

using namespace quarvel;

constexpr const char* kPage = "<!doctype html><title>service</title><p>the service</p>";

// Local storage and IndexedDB, read and written once per start.
constexpr const char* kStore = R"JS(
const before = localStorage.getItem('starts');
localStorage.setItem('starts', String(Number(before || 0) + 1));
const db = await new Promise((resolve, reject) => {
  const open = indexedDB.open('probe', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('starts', { autoIncrement: true });
  open.onsuccess = () => resolve(open.result);
  open.onerror = () => reject(open.error);
});
const records = await new Promise((resolve, reject) => {
  const tx = db.transaction('starts', 'readwrite');
  const store = tx.objectStore('starts');
  store.add({ at: Date.now() });
  const count = store.count();
  tx.oncomplete = () => resolve(count.result);
  tx.onerror = () => reject(tx.error);
});
db.close();
return JSON.stringify({ startsBefore: before, records });
)JS";

struct Probe {
  int port = 0;
  bool asked = false;
};

gboolean tick(gpointer data) {
  auto* p = static_cast<Probe*>(data);
  WebKitWebView* view = testing::findWebView();
  if (!view || webkit_web_view_is_loading(view)) return G_SOURCE_CONTINUE;
  const gchar* uri = webkit_web_view_get_uri(view);
  if (!uri || !g_str_has_prefix(uri, "http://127.0.0.1:")) return G_SOURCE_CONTINUE;
  p->asked = true;
  webkit_web_view_call_async_javascript_function(
      view, kStore, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Probe*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        std::string line = "{\"port\":" + std::to_string(p->port) + ",";
        if (value && jsc_value_is_string(value)) {
          gchar* s = jsc_value_to_string(value);
          line += std::string(s + 1);  // the page's own object, after its opening brace
          g_free(s);
        } else {
          gchar* quoted = g_strescape(error ? error->message : "no answer", nullptr);
          line += "\"error\":\"" + std::string(quoted) + "\"}";
          g_free(quoted);
        }
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        std::printf("%s\n", line.c_str());
      },
      p);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  nameCurrentThread("main");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc != 2) {
    std::fprintf(stderr, "usage: quarvel_instance_probe <port>\n");
    return 2;
  }
  AppContext context = buildAppContext(builtInAssetTable());
  // As the program starts: the instance first, before the display, the server or anything of the profile.
  auto profile = platformUserDataFolder(context.manifest.identifier);
  if (!profile) fatalStop("Quarvel failed to start", profile.error());
  auto instance = createPlatformInstance(context.manifest.identifier);
  if (auto status = settleInstance(*instance, *profile)) return *status;

  auto shell = createPlatformWindowShell();
  if (!shell) {
    std::fprintf(stderr, "probe: %s\n", shell.error().message.c_str());
    return 2;
  }
  SoupServer* server = soup_server_new(nullptr, nullptr);
  testing::serveFixedPage(server, 200, kPage);
  GError* error = nullptr;
  if (!soup_server_listen_local(server, static_cast<guint>(std::atoi(argv[1])), SOUP_SERVER_LISTEN_IPV4_ONLY,
                                &error)) {
    std::fprintf(stderr, "probe: cannot listen: %s\n", error->message);
    return 2;
  }
  Probe probe;
  GSList* uris = soup_server_get_uris(server);
  probe.port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  const ScriptPlatform platform = platformForms(platformKind()).scripts;
  InvokeKey key = InvokeKey::generate();
  std::string ipc = renderIpcScript(key, platform);
  context.manifest.windows.at(0).url = *Url::parse("http://127.0.0.1:" + std::to_string(probe.port) + "/start");
  Application app(std::move(context), std::move(key), std::move(ipc), **shell, platformKind(), {"probe"});
  app.assemble();
  instance->onActivated([&app](const Activation& activation) { app.activate(activation); });
  g_timeout_add(100, tick, &probe);
  const int status = app.run();
  instance->release();
  g_object_unref(server);
  return status;
}
