// The whole shell in the real engine, on a loopback page with links to other apps, used as a person would: clicks
// and keys through the X server.
//   quarvel_external_link_probe <launch record>
// A click on a mailto: link asks "Open <app>?"; Esc cancels and nothing is started; a second click and Enter start
// the app the system has for mailto: (the test's stand-in, which appends the address it was given to the record);
// a page that sets location to a mailto: address without end gets one prompt, and after Esc none until the user
// clicks in the page again; a link of a scheme no app takes says so in a notice. Needs a display with a window
// manager and the stand-in registered for x-scheme-handler/mailto; prints one JSON line of what it found and exits
// 0 when every check held.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/gtk_windows.hpp"
#include "support/loopback.hpp"
#include "support/probe_app.hpp"
#include "support/probe_story.hpp"

// Last: its X11 names would clash with the project's own.
#include <gdk/gdkx.h>

namespace {

using namespace quarvel;

constexpr const char* kMail = "mailto:someone@example.test?subject=Hi";

// Two links a hundred pixels high at the top of the page, and a loop over a mailto: address that a script starts.
constexpr const char* kPage = R"HTML(<!doctype html><title>links</title>
<body style="margin:0; background:#fff">
<a href="mailto:someone@example.test?subject=Hi" style="display:block; height:100px">write</a>
<a href="x-stand-in-none:call" style="display:block; height:100px">call</a>
<script>
window.startLoop = () => { window.loop = setInterval(() => { location = 'mailto:loop@example.test'; }, 30); };
window.stopLoop = () => clearInterval(window.loop);
</script>)HTML";

struct Probe {
  testing::Story story;
  int dialogs = 0;  // prompts seen, each counted once
  Json result = Json::object();
  std::string record;
};
Probe* gProbe = nullptr;

void run(const std::string& command) { gProbe->story.run(command); }
void fail(std::string what) { gProbe->story.fail(std::move(what)); }

WebKitWebView* view() { return testing::findWebView(); }
GtkWidget* window() { return gtk_widget_get_toplevel(GTK_WIDGET(view())); }

// The prompt while it is shown.
GtkWidget* prompt() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = windows; l && !found; l = l->next)
    if (gtk_widget_get_mapped(GTK_WIDGET(l->data)) &&
        g_strcmp0(gtk_widget_get_name(GTK_WIDGET(l->data)), "quarvel-external-link") == 0)
      found = GTK_WIDGET(l->data);
  g_list_free(windows);
  return found;
}

std::vector<std::string> launched() {
  std::vector<std::string> out;
  std::ifstream in(gProbe->record);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void add(std::string name, testing::Story::Step step) { gProbe->story.add(std::move(name), std::move(step)); }
void addOnce(std::string name, std::function<void()> act) { gProbe->story.addOnce(std::move(name), std::move(act)); }

void addClick(int y) {
  addOnce("click at " + std::to_string(y), [y] {
    const std::string xid = std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window())));
    run("xdotool mousemove --window " + xid + " 50 " + std::to_string(y) + " click 1");
  });
}

void addKey(const char* key) {
  addOnce(std::string("key ") + key, [key] { run(std::string("xdotool key --clearmodifiers ") + key); });
}

void addScript(const char* script) {
  addOnce(script, [script] {
    webkit_web_view_evaluate_javascript(view(), script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// Waits for the prompt, shown a moment (it has the focus once mapped), and keeps its title under `key`.
void addPromptShown(const std::string& key) {
  add("prompt " + key, [key] {
    GtkWidget* p = prompt();
    if (!p || gProbe->story.ticks() < 5) return false;
    gProbe->result[key] = gtk_window_get_title(GTK_WINDOW(p));
    // For a look at the prompt: QUARVEL_KEEP_SHOTS names a folder for a snapshot of the screen.
    if (const char* shots = g_getenv("QUARVEL_KEEP_SHOTS")) run("import -window root " + std::string(shots) + "/" + key + ".png");
    return true;
  });
}

// Waits `ticks` with no prompt shown and the launch record as `count` lines.
void addQuiet(const std::string& key, int ticks, std::size_t count) {
  add("quiet " + key, [key, ticks, count] {
    if (prompt()) {
      if (gProbe->story.ticks() > 20) fail("the prompt stayed");
      return false;
    }
    if (gProbe->story.ticks() < ticks) return false;
    gProbe->result[key] = launched().size();
    if (launched().size() != count) fail(std::to_string(launched().size()) + " launches");
    return true;
  });
}

// Each prompt shown is counted once.
void countPrompts() {
  if (GtkWidget* shown = prompt(); shown && !g_object_get_data(G_OBJECT(shown), "probe-seen")) {
    g_object_set_data(G_OBJECT(shown), "probe-seen", GINT_TO_POINTER(1));
    ++gProbe->dialogs;
  }
}

void story() {
  add("page", [] {
    WebKitWebView* v = view();
    return v && !webkit_web_view_is_loading(v) && g_strcmp0(webkit_web_view_get_title(v), "links") == 0 &&
           gProbe->story.ticks() > 5;
  });
  addClick(50);
  addPromptShown("asked");
  addOnce("nothing started while asking", [] { gProbe->result["launchedWhileAsking"] = launched().size(); });
  addKey("Escape");
  addQuiet("afterEscape", 15, 0);
  addClick(50);
  addPromptShown("askedAgain");
  addKey("Return");
  add("started", [] {
    if (launched().empty()) return false;
    gProbe->result["address"] = launched().front();
    return true;
  });
  // A page that asks without end: one prompt, then after Esc no more until the user clicks in the page.
  addOnce("count", [] { gProbe->dialogs = 0; });
  addScript("startLoop()");
  addPromptShown("looping");
  add("one prompt while looping", [] {
    if (gProbe->story.ticks() < 15) return false;
    gProbe->result["promptsWhileOpen"] = gProbe->dialogs;
    return true;
  });
  addKey("Escape");
  addQuiet("loopAfterEscape", 20, 1);
  addOnce("prompts after escape", [] { gProbe->result["promptsAfterEscape"] = gProbe->dialogs - 1; });
  addClick(250);  // below the links: the user acts in the page, and the loop asks once more
  addPromptShown("loopAfterClick");
  addScript("stopLoop()");
  addKey("Escape");
  addQuiet("loopStopped", 5, 1);
  // A scheme no app takes: the window says so.
  addClick(150);
  addPromptShown("noApp");
  addKey("Escape");
  addQuiet("end", 5, 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quarvel_external_link_probe <launch record>\n");
    return 2;
  }
  auto shell = testing::startProbe();
  Probe probe;
  gProbe = &probe;
  probe.record = argv[1];
  SoupServer* server = soup_server_new(nullptr, nullptr);
  testing::serveFixedPage(server, 200, kPage);
  const std::string start = "http://127.0.0.1:" + std::to_string(testing::listenLocally(server)) + "/start";
  story();
  probe.story.everyTick(countPrompts);
  const int status = testing::runShell(*shell, start, [&probe] { probe.story.start(); });
  g_object_unref(server);

  const Json want = {{"asked", "Open Mail stand-in?"},
                     {"launchedWhileAsking", 0},
                     {"afterEscape", 0},
                     {"address", kMail},
                     {"promptsWhileOpen", 1},
                     {"promptsAfterEscape", 0},
                     {"loopAfterClick", "Open Mail stand-in?"},
                     {"noApp", "No app for x-stand-in-none: links"}};
  return testing::verdict(probe.result, want, probe.story.failure(), status);
}
