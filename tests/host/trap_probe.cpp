// The whole shell in the real engine, facing a page that would trap the user, used as a person would (keys, clicks
// and the close button through the X server and the window manager).
//   quarvel_trap_probe print    a page that calls print() without end: Esc cancels the dialog and it stays shut
//                               until the user clicks in the page; with the dialog open again, the window's close
//                               button ends the program
// Needs a display with a window manager (wmctrl closes the window through it); exit 0 when every check held.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/context.hpp"
#include "backend/backend.hpp"
#include "base/json.hpp"
#include "base/platform.hpp"
#include "base/threads.hpp"
#include "bridge/scripts.hpp"
#include "host/application.hpp"
#include "support/gtk_windows.hpp"
#include "support/loopback.hpp"

// Last: its X11 names would clash with the project's own.
#include <gdk/gdkx.h>

namespace {

using namespace quarvel;

constexpr const char* kPrintLoop =
    "<!doctype html><title>printing</title><p>prints without end<script>onload = async () => { for (;;) { print(); await new Promise((r) => setTimeout(r, 100)); } };</script>";

struct Probe {
  enum class Phase { FirstDialog, Held, Clicked, SecondDialog, Closing } phase = Phase::FirstDialog;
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

gboolean tick(gpointer data) {
  auto& p = *static_cast<Probe*>(data);
  ++p.ticks;
  ++p.phaseTicks;
  if (!p.failure.empty()) return G_SOURCE_REMOVE;
  if (p.ticks > 600) {
    fail(p, "the probe stalled");
    return G_SOURCE_REMOVE;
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
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  nameCurrentThread("main");
  platform::reserveStackOverflowReport(20480);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "print") {
    std::fprintf(stderr, "usage: quarvel_trap_probe print\n");
    return 2;
  }
  auto shell = createPlatformWindowShell();
  if (!shell) {
    std::fprintf(stderr, "probe: %s\n", shell.error().message.c_str());
    return 2;
  }
  Probe probe;
  SoupServer* server = soup_server_new(nullptr, nullptr);
  testing::serveFixedPage(server, 200, kPrintLoop);
  const std::string start = "http://127.0.0.1:" + std::to_string(testing::listenLocally(server)) + "/start";

  const ScriptPlatform platform = platformForms(platformKind()).scripts;
  InvokeKey key = InvokeKey::generate();
  std::string ipc = renderIpcScript(key, platform);
  AppContext context = buildAppContext(builtInAssetTable());
  context.manifest.windows[0].url = *Url::parse(start);
  Application app(std::move(context), std::move(key), std::move(ipc), **shell, platformKind(), {"probe"});
  app.assemble();
  g_timeout_add(100, tick, &probe);
  const int status = app.run();
  g_object_unref(server);

  std::printf("%s\n", probe.result.dump().c_str());
  int failures = 0;
  const Json want = {{"dialogsAfterCancel", 1}, {"dialogAfterClick", true}};
  for (const auto& [name, value] : want.items()) {
    if (!probe.result.contains(name) || probe.result.at(name) != value) {
      std::fprintf(stderr, "probe: %s is %s, expected %s\n", name.c_str(),
                   probe.result.contains(name) ? probe.result.at(name).dump().c_str() : "missing",
                   value.dump().c_str());
      ++failures;
    }
  }
  if (probe.phase != Probe::Phase::Closing) ++failures;
  if (!probe.failure.empty()) {
    std::fprintf(stderr, "probe: %s\n", probe.failure.c_str());
    ++failures;
  }
  if (status != 0) {
    std::fprintf(stderr, "probe: the application ended with %d\n", status);
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
