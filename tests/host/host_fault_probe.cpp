// The whole shell in the real engine, facing faults of its process and its disk. The main window opens a page of a
// small HTTP server on 127.0.0.1 standing in for the service, which counts the requests for it.
//   quarvel_host_fault_probe stopped            the web process is killed until the stopped page shows, then the
//                                               stopped page's own process is killed again: the service is not
//                                               asked again until "Try again" or the network coming back
//   quarvel_host_fault_probe diskfull <png>     the data and cache folders (XDG_DATA_HOME, XDG_CACHE_HOME) are on a
//                                               full disk: the storage page shows, names the data folder, is saved
//                                               as a snapshot, and nothing dies or loads again
//   quarvel_host_fault_probe early              every web process is killed as soon as it runs: the engine's
//                                               launcher ends the program, and the fatal report says so
// Needs a display; exits 0 when every check holds ("early" never exits 0: the program ends in its fatal report).
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "support/gtk_windows.hpp"
#include "support/loopback.hpp"
#include "support/probe_app.hpp"

namespace {

using namespace quarvel;
using testing::findWebView;

// What the page shows, read through the engine.
constexpr const char* kInspect = R"JS(
const a = document.querySelector('a');
return JSON.stringify({ text: document.body ? document.body.innerText : '', href: a ? a.href : null, title: document.title });
)JS";

struct Probe {
  enum class Phase {
    Killing,        // the service page is killed each time it has loaded, four times
    Stopped,        // waiting for the stopped page
    Held,           // the stopped page's own process is killed twice; the service must not be asked
    Watching,       // three quiet seconds
    TryAgain,       // "Try again" clicked: the service page loads
    KilledAgain,    // one more death is reloaded at once
    Restopping,     // four more deaths show the stopped page again
    NetworkBack,    // the network comes back: the service page loads
    StorageShown,   // diskfull: the storage page is up
    StorageWatch,   // diskfull: five quiet seconds, then "Try again" with the disk still full
    StorageRetried,
    Done,
  } phase = Phase::Killing;
  bool diskFull = false;
  std::string snapshot;
  int ticks = 0, phaseTicks = 0;
  int kills = 0, deaths = 0, loadsStarted = 0;
  int requests = 0, requestsAtStop = 0;
  int deathsAtShown = 0, loadsAtShown = 0;
  bool watching = false, inspecting = false;
  int inspectedAtKill = 0;  // the kills when the inspection in flight was asked for: a later kill makes it stale
  Json page;  // the last inspection
  std::string failure;
  Json result = Json::object();
  bool snapshotSaved = false;
};

void fail(Probe& p, std::string what) {
  if (p.failure.empty()) p.failure = std::move(what);
  p.phase = Probe::Phase::Done;
}

void inspect(Probe& p, WebKitWebView* view) {
  if (p.inspecting) return;
  p.inspecting = true;
  p.inspectedAtKill = p.kills;
  webkit_web_view_call_async_javascript_function(
      view, kInspect, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Probe*>(data);
        p->inspecting = false;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (!value) return;
        if (p->inspectedAtKill != p->kills) {  // what a killed page showed
          g_object_unref(value);
          return;
        }
        if (jsc_value_is_string(value)) {
          gchar* s = jsc_value_to_string(value);
          if (auto page = parseJson(s)) p->page = *page;
          g_free(s);
        }
        g_object_unref(value);
      },
      &p);
}

bool shows(const Probe& p, std::string_view text) {
  return p.page.is_object() && p.page.value("text", "").find(text) != std::string::npos;
}

void next(Probe& p, Probe::Phase phase) {
  p.phase = phase;
  p.phaseTicks = 0;
  p.page = Json();
}

void saveSnapshot(Probe& p, WebKitWebView* view) {
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Probe*>(data);
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (!surface) return;
        p->snapshotSaved = cairo_surface_write_to_png(surface, p->snapshot.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface);
      },
      &p);
}

const char* const kService = "the service";

gboolean tick(gpointer data) {
  auto* p = static_cast<Probe*>(data);
  ++p->phaseTicks;
  if (++p->ticks > 1200) {  // 120 s: give up, and say so
    fail(*p, "timed out");
    testing::closeVisibleWindows();
    return G_SOURCE_REMOVE;
  }
  WebKitWebView* view = findWebView();
  if (!view) return G_SOURCE_CONTINUE;
  if (!p->watching) {
    p->watching = true;
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                       ++static_cast<Probe*>(data)->deaths;
                     }),
                     p);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                       if (e == WEBKIT_LOAD_STARTED) ++static_cast<Probe*>(data)->loadsStarted;
                     }),
                     p);
  }
  const bool idle = !webkit_web_view_is_loading(view);
  if (idle && p->phase != Probe::Phase::Done) inspect(*p, view);
  const auto kill = [&] {
    ++p->kills;
    p->page = Json();
    webkit_web_view_terminate_web_process(view);
  };
  using Phase = Probe::Phase;
  switch (p->phase) {
    case Phase::Killing:
      if (!idle || !shows(*p, kService)) break;
      kill();
      if (p->kills == 4) next(*p, Phase::Stopped);
      break;
    case Phase::Stopped:
      if (!shows(*p, "This page stopped working")) break;
      p->requestsAtStop = p->requests;
      p->result["requestsBeforeTheStoppedPage"] = p->requests;
      p->result["tryAgain"] = p->page.value("href", "");
      kill();
      next(*p, Phase::Held);
      break;
    case Phase::Held:
      // The stopped page is shown again after its own process died; killed once more, then left to watch.
      if (!shows(*p, "This page stopped working")) break;
      if (p->kills == 5) {
        kill();
        break;
      }
      next(*p, Phase::Watching);
      break;
    case Phase::Watching:
      if (p->phaseTicks < 30) break;  // longer than every reload delay together
      p->result["stoppedPageHeld"] = shows(*p, "This page stopped working");
      p->result["serviceAskedWhileStopped"] = p->requests - p->requestsAtStop;
      webkit_web_view_evaluate_javascript(view, "document.querySelector('a').click()", -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
      next(*p, Phase::TryAgain);
      break;
    case Phase::TryAgain:
      if (!idle || !shows(*p, kService)) break;
      p->result["tryAgainLoadedTheService"] = p->requests > p->requestsAtStop;
      p->requestsAtStop = p->requests;
      kill();
      next(*p, Phase::KilledAgain);
      break;
    case Phase::KilledAgain:
      // The count started afresh: the first death is reloaded after the first delay.
      if (!idle || !shows(*p, kService)) {
        if (p->phaseTicks > 50) fail(*p, "a death after \"Try again\" was not reloaded");
        break;
      }
      p->result["reloadedAfterTryAgain"] = p->requests > p->requestsAtStop;
      kill();
      next(*p, Phase::Restopping);
      break;
    case Phase::Restopping:
      if (shows(*p, "This page stopped working")) {
        p->requestsAtStop = p->requests;
        g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", TRUE);
        next(*p, Phase::NetworkBack);
        break;
      }
      if (idle && shows(*p, kService)) kill();
      break;
    case Phase::NetworkBack:
      if (!idle || !shows(*p, kService)) break;
      p->result["networkBackLoadedTheService"] = p->requests > p->requestsAtStop;
      next(*p, Phase::Done);
      break;
    case Phase::StorageShown:
      if (!idle || !shows(*p, "The disk is full")) break;
      p->result["text"] = p->page.value("text", "");
      p->result["tryAgain"] = p->page.value("href", "");
      p->deathsAtShown = p->deaths;
      p->loadsAtShown = p->loadsStarted;
      saveSnapshot(*p, view);
      next(*p, Phase::StorageWatch);
      break;
    case Phase::StorageWatch:
      if (p->phaseTicks < 50) break;
      p->result["deathsWhileShown"] = p->deaths - p->deathsAtShown;
      p->result["loadsWhileShown"] = p->loadsStarted - p->loadsAtShown;
      webkit_web_view_evaluate_javascript(view, "document.querySelector('a').click()", -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
      next(*p, Phase::StorageRetried);
      break;
    case Phase::StorageRetried:
      if (p->phaseTicks < 20 || !idle || !shows(*p, "The disk is full")) break;
      p->result["storagePageAfterTryAgain"] = true;
      p->result["serviceAsked"] = p->requests;
      p->result["deaths"] = p->deaths;
      next(*p, Phase::Done);
      break;
    case Phase::Done:
      if (p->diskFull && !p->snapshotSaved && p->phaseTicks < 50) break;  // the snapshot is on its way
      testing::closeVisibleWindows();
      return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// Kills every web process of this program the moment it runs, long before it can have told the engine's launcher
// its process id. /proc/<pid>/task/<tid>/children lists the children a thread started (proc(5)); the engine
// starts its processes from the main thread.
void killWebProcessesAtOnce() {
  std::thread([] {
    const std::string children = "/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(getpid()) +
                                 "/children";
    while (true) {
      std::ifstream list(children);
      int child = 0;
      while (list >> child) {
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "WebKitWebProces") ::kill(child, SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "stopped" && mode != "early" && !(mode == "diskfull" && argc == 3)) {
    std::fprintf(stderr, "usage: quarvel_host_fault_probe stopped|early|diskfull <snapshot.png>\n");
    return 2;
  }
  auto shell = testing::startProbe();
  Probe probe;
  probe.diskFull = mode == "diskfull";
  if (probe.diskFull) {
    probe.snapshot = argv[2];
    probe.phase = Probe::Phase::StorageShown;
  }

  SoupServer* server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(
      server, "/",
      [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
        ++static_cast<Probe*>(data)->requests;
        static const char kPage[] = "<!doctype html><title>service</title><p>the service</p>";
        soup_server_message_set_status(msg, 200, nullptr);
        soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, kPage, sizeof kPage - 1);
      },
      &probe, nullptr);
  const std::string start = "http://127.0.0.1:" + std::to_string(testing::listenLocally(server)) + "/start";

  const int status = testing::runShell(*shell, start, [&probe, &mode] {
    if (mode == "early") killWebProcessesAtOnce();
    g_timeout_add(100, tick, &probe);
  });
  g_object_unref(server);

  if (mode == "early") {
    std::printf("%s\n", probe.result.dump().c_str());
    std::fprintf(stderr, "probe: the program outlived %d web processes killed at their start\n", probe.deaths);
    return 3;
  }
  Json want;
  if (probe.diskFull) {
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::string folder = std::string(data ? data : "") + "/io.pelmarox.quarvel";
    want = {{"deathsWhileShown", 0}, {"loadsWhileShown", 0}, {"tryAgain", start}, {"storagePageAfterTryAgain", true},
            {"serviceAsked", 0}, {"deaths", 0}};
    const std::string text = probe.result.value("text", "");
    if (text.find(folder) == std::string::npos || text.find("no room left") == std::string::npos)
      fail(probe, "the storage page does not name " + folder + " and the cause: " + text);
    if (!probe.snapshotSaved) fail(probe, "no snapshot was saved");
  } else {
    want = {{"requestsBeforeTheStoppedPage", 4}, {"tryAgain", start}, {"stoppedPageHeld", true},
            {"serviceAskedWhileStopped", 0}, {"tryAgainLoadedTheService", true}, {"reloadedAfterTryAgain", true},
            {"networkBackLoadedTheService", true}};
  }
  return testing::verdict(probe.result, want, probe.failure, status);
}
