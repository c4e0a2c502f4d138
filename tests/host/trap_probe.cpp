// The whole shell in the real engine, facing a page that would trap the user, used as a person would (keys, clicks
// and the close button through the X server and the window manager).
//   quarvel_trap_probe print    a page that calls print() without end: Esc cancels the dialog and it stays shut
//                               until the user clicks in the page; with the dialog open again, the window's close
//                               button ends the program
//   quarvel_trap_probe revive   the service page's web process is killed until the stopped page shows, then the
//                               stopped page's own process until the view is left dead: F5 asks the service again
//                               and shows its page
// Needs a display with a window manager (wmctrl closes the window through it); exit 0 when every check held.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/json.hpp"
#include "support/gtk_windows.hpp"
#include "support/loopback.hpp"
#include "support/probe_app.hpp"

// Last: its X11 names would clash with the project's own.
#include <gdk/gdkx.h>

namespace {

using namespace quarvel;

constexpr const char* kPrintLoop =
    "<!doctype html><title>printing</title><p>prints without end<script>onload = async () => { for (;;) { print(); await new Promise((r) => setTimeout(r, 100)); } };</script>";

constexpr const char* kService = "<!doctype html><title>service</title><p>the service";

struct Probe {
  enum class Phase { FirstDialog, Held, Clicked, SecondDialog, Closing,
                     Killing, KillingOwnPage, Dead, Revived } phase = Phase::FirstDialog;
  int requests = 0, requestsWhenDead = 0, kills = 0, lastKill = 0;
  int ticks = 0, phaseTicks = 0;
  int dialogsSeen = 0;
  bool dialogShown = false;
  Json result = Json::object();
  std::string failure;
};

void fail(Probe& p, std::string what) {
  if (p.failure.empty()) p.failure = std::move(what);
  testing::closeVisibleWindows();
}

void run(Probe& p, const std::string& command) {
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, &error) || status != 0) {
    fail(p, "'" + command + "' failed" + (error ? std::string(": ") + error->message : ""));
    if (error) g_error_free(error);
  }
}

// The print dialog the engine opened, if one is shown.
GtkWidget* printDialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = windows; l && !found; l = l->next)
    if (gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
        std::strcmp(G_OBJECT_TYPE_NAME(l->data), "GtkPrintUnixDialog") == 0)
      found = GTK_WIDGET(l->data);
  g_list_free(windows);
  return found;
}

void next(Probe& p, Probe::Phase phase) {
  p.phase = phase;
  p.phaseTicks = 0;
}

// What the page shows, for the revive story.
bool shows(WebKitWebView* view, const char* title) {
  return !webkit_web_view_is_loading(view) && g_strcmp0(webkit_web_view_get_title(view), title) == 0;
}

void revive(Probe& p) {
  WebKitWebView* view = testing::findWebView();
  if (!view) return;
  const auto kill = [&] {
    ++p.kills;
    p.lastKill = p.ticks;
    webkit_web_view_terminate_web_process(view);
  };
  switch (p.phase) {
    case Probe::Phase::Killing:
      if (!shows(view, "service")) break;
      kill();
      if (p.kills == 4) next(p, Probe::Phase::KillingOwnPage);
      break;
    case Probe::Phase::KillingOwnPage:
      // The stopped page is killed each time it is back, until it is left alone: three quiet seconds.
      if (shows(view, "Quarvel")) {
        p.result["stoppedPage"] = true;
        kill();
      } else if (p.ticks - p.lastKill > 30 && p.kills > 4) {
        p.requestsWhenDead = p.requests;
        p.result["ownPageDeaths"] = p.kills - 4;
        run(p, "xdotool key --clearmodifiers F5");
        next(p, Probe::Phase::Dead);
      }
      break;
    case Probe::Phase::Dead:
      if (shows(view, "service")) {
        p.result["serviceAskedAgain"] = p.requests > p.requestsWhenDead;
        next(p, Probe::Phase::Revived);
        testing::closeVisibleWindows();
      } else if (p.phaseTicks > 50) {
        p.result["serviceAskedAgain"] = p.requests > p.requestsWhenDead;
        fail(p, "F5 did not bring the service's page back to a dead view");
      }
      break;
    default:
      break;
  }
}

gboolean tick(gpointer data) {
  auto& p = *static_cast<Probe*>(data);
  ++p.ticks;
  ++p.phaseTicks;
  if (!p.failure.empty()) return G_SOURCE_REMOVE;
  if (p.ticks > 600) {
    fail(p, "the probe stalled");
    return G_SOURCE_REMOVE;
  }
  if (p.phase >= Probe::Phase::Killing) {
    revive(p);
    return G_SOURCE_CONTINUE;
  }
  GtkWidget* dialog = printDialog();
  if (dialog && !p.dialogShown) ++p.dialogsSeen;
  p.dialogShown = dialog != nullptr;
  switch (p.phase) {
    case Probe::Phase::FirstDialog:
      if (!dialog || p.phaseTicks < 5) break;  // the dialog has the focus once it is mapped and shown a moment
      run(p, "xdotool key --clearmodifiers Escape");
      next(p, Probe::Phase::Held);
      break;
    case Probe::Phase::Held:
      // Three seconds after the cancel, no dialog has come back.
      if (p.phaseTicks < 30) break;
      p.result["dialogsAfterCancel"] = p.dialogsSeen;
      if (WebKitWebView* view = testing::findWebView()) {
        GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(view)));
        run(p, "xdotool mousemove --window " + std::to_string(GDK_WINDOW_XID(window)) + " 300 300 click 1");
      }
      next(p, Probe::Phase::Clicked);
      break;
    case Probe::Phase::Clicked:
      if (!dialog) {
        if (p.phaseTicks > 50) fail(p, "a click in the page did not let it print again");
        break;
      }
      p.result["dialogAfterClick"] = true;
      next(p, Probe::Phase::SecondDialog);
      break;
    case Probe::Phase::SecondDialog:
      if (p.phaseTicks < 5) break;
      // The window's close button, through the window manager, with the dialog over the window.
      run(p, "wmctrl -c Quarvel");
      next(p, Probe::Phase::Closing);
      break;
    case Probe::Phase::Closing:
      if (p.phaseTicks > 50) fail(p, "the close button did not end the program");
      break;
    default:
      break;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "print" && mode != "revive") {
    std::fprintf(stderr, "usage: quarvel_trap_probe print|revive\n");
    return 2;
  }
  auto shell = testing::startProbe();
  Probe probe;
  SoupServer* server = soup_server_new(nullptr, nullptr);
  if (mode == "revive") probe.phase = Probe::Phase::Killing;
  soup_server_add_handler(
      server, "/",
      [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
        auto& p = *static_cast<Probe*>(data);
        ++p.requests;
        const char* page = p.phase >= Probe::Phase::Killing ? kService : kPrintLoop;
        soup_server_message_set_status(msg, 200, nullptr);
        // Never from the engine's cache: each page shown was asked of the service.
        soup_message_headers_append(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
        soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, page, std::strlen(page));
      },
      &probe, nullptr);
  const std::string start = "http://127.0.0.1:" + std::to_string(testing::listenLocally(server)) + "/start";

  const int status = testing::runShell(*shell, start, [&probe] { g_timeout_add(100, tick, &probe); });
  g_object_unref(server);

  const Json want = mode == "print" ? Json{{"dialogsAfterCancel", 1}, {"dialogAfterClick", true}}
                                    : Json{{"stoppedPage", true}, {"serviceAskedAgain", true}};
  const bool ended = probe.phase == (mode == "print" ? Probe::Phase::Closing : Probe::Phase::Revived);
  const std::string failure =
      ended || !probe.failure.empty() ? probe.failure : std::string("the story did not reach its end");
  return testing::verdict(probe.result, want, failure, status);
}
