// The whole shell in the real engine, its window on a loopback stand-in for the service, with the tools a page's
// user has in a browser, used as a person would (keys and clicks through the X server):
//   quarvel_page_tools_probe find      Ctrl+F and "apple" on a page with three: "1 of 3"; F3 "2 of 3"; Shift+F3
//                                      "1 of 3"; Esc closes the bar
//   quarvel_page_tools_probe menu      the context menu of a link offers nothing dead (no new window, no developer
//                                      tools), and that of a misspelled word typed in a text field suggests the word
//   quarvel_page_tools_probe sign-in   a server that asks for a name and password: the dialog names the host they
//                                      go to, never the server's own words; the typed name and password reach it
// Needs a display and a window manager that gives the new window the focus; exit 0 when every check held.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/gtk_windows.hpp"
#include "support/loopback.hpp"
#include "support/probe_app.hpp"

// Last: its X11 names would clash with the project's own.
#include <gdk/gdkx.h>

namespace {

using namespace quarvel;

constexpr const char* kPage = R"(<!doctype html><title>tools</title>
<style>body { margin: 0; font: 30px monospace; } a, textarea { position: absolute; left: 20px; font: 30px monospace; }</style>
<a id=link href=/other style="top: 20px">a link</a>
<textarea id=text style="top: 100px; width: 600px; height: 80px" spellcheck=true></textarea>
<p style="position: absolute; top: 250px; left: 20px">apple banana apple cherry apple</p>)";
constexpr const char* kWelcome = "<!doctype html><title>welcome</title><p>welcome";
constexpr const char* kRealm = "Your bank: type your card PIN";

struct Probe {
  std::string mode;
  int ticks = 0, phaseTicks = 0, phase = 0;
  std::vector<int> menuActions;
  std::vector<std::string> menuLabels;
  bool menuSeen = false;
  Json result = Json::object();
  std::string failure;
  bool done = false;
};

void fail(Probe& p, std::string what) {
  if (p.failure.empty()) p.failure = std::move(what);
  p.done = true;
  testing::closeVisibleWindows();
}

void xdotool(Probe& p, const std::string& args) {
  const std::string command = "xdotool " + args;
  gint status = 0;
  if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) || status != 0)
    fail(p, "'" + command + "' failed");
}

unsigned long windowOf(WebKitWebView* view) {
  return GDK_WINDOW_XID(gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(view))));
}

// The texts of the shown labels under `widget`.
void labelsUnder(GtkWidget* widget, std::vector<std::string>& out) {
  if (!gtk_widget_get_visible(widget)) return;
  if (GTK_IS_LABEL(widget)) out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l; l = l->next) labelsUnder(GTK_WIDGET(l->data), out);
    g_list_free(children);
  }
}

// What the find bar's count says: the shown label of the form "N of M" or "No matches", or "" with no bar shown.
std::string findCount(WebKitWebView* view) {
  std::vector<std::string> labels;
  labelsUnder(gtk_widget_get_toplevel(GTK_WIDGET(view)), labels);
  for (const std::string& l : labels)
    if (l.find(" of ") != std::string::npos || l == "No matches") return l;
  return "";
}

GtkWidget* shownDialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = windows; l && !found; l = l->next)
    if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
  g_list_free(windows);
  return found;
}

// An item's label, through the toolkit's action, the only way the engine's GTK 3 API shows it.
std::string itemLabel(WebKitContextMenuItem* item) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GtkAction* action = webkit_context_menu_item_get_action(item);
  const char* label = action ? gtk_action_get_label(action) : nullptr;
#pragma GCC diagnostic pop
  std::string text = label ? label : "";
  std::erase(text, '_');  // mnemonics
  return text;
}

void next(Probe& p) {
  ++p.phase;
  p.phaseTicks = 0;
}

// Waits for the find bar to say `want`, then records it under `name`.
bool counted(Probe& p, WebKitWebView* view, const char* name, const std::string& want) {
  const std::string shown = findCount(view);
  if (shown != want) {
    if (p.phaseTicks > 30) fail(p, std::string(name) + ": the find bar says '" + shown + "', expected '" + want + "'");
    return false;
  }
  p.result[name] = shown;
  return true;
}

void find(Probe& p, WebKitWebView* view) {
  switch (p.phase) {
    case 0:
      xdotool(p, "key --clearmodifiers ctrl+f");
      next(p);
      break;
    case 1:
      if (p.phaseTicks < 3) break;
      xdotool(p, "type --delay 20 apple");
      next(p);
      break;
    case 2:
      if (!counted(p, view, "typed", "1 of 3")) break;
      xdotool(p, "key --clearmodifiers F3");
      next(p);
      break;
    case 3:
      if (!counted(p, view, "F3", "2 of 3")) break;
      xdotool(p, "key --clearmodifiers shift+F3");
      next(p);
      break;
    case 4:
      if (!counted(p, view, "Shift+F3", "1 of 3")) break;
      xdotool(p, "key --clearmodifiers Escape");
      next(p);
      break;
    case 5:
      if (!findCount(view).empty()) {
        if (p.phaseTicks > 30) fail(p, "Esc did not close the find bar");
        break;
      }
      p.result["Esc"] = "closed";
      // The page has the keys again once the bar is closed: the text field takes what is typed.
      p.done = true;
      testing::closeVisibleWindows();
      break;
  }
}

void menu(Probe& p, WebKitWebView* view) {
  const auto has = [&p](WebKitContextMenuAction a) {
    for (int x : p.menuActions)
      if (x == a) return true;
    return false;
  };
  switch (p.phase) {
    case 0:
      p.menuSeen = false;
      xdotool(p, "mousemove --window " + std::to_string(windowOf(view)) + " 40 38 click 3");
      next(p);
      break;
    case 1:
      if (!p.menuSeen) {
        if (p.phaseTicks > 30) fail(p, "no context menu on the link");
        break;
      }
      p.result["linkMenuOpensLink"] = has(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK);
      p.result["linkMenuDeadItems"] = has(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW) ||
                                      has(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT);
      // The misspelled word, typed into the field as a person would, once the click has given it the focus.
      xdotool(p, "mousemove --window " + std::to_string(windowOf(view)) + " 60 130 click 1");
      next(p);
      break;
    case 2:
      if (p.phaseTicks < 5) break;
      xdotool(p, "type --delay 20 'speling '");
      next(p);
      break;
    case 3:
      if (p.phaseTicks < 10) break;
      p.menuSeen = false;
      xdotool(p, "mousemove --window " + std::to_string(windowOf(view)) + " 60 122 click 3");
      next(p);
      break;
    case 4: {
      if (!p.menuSeen) {
        if (p.phaseTicks > 30) fail(p, "no context menu on the text field");
        break;
      }
      bool suggested = false;
      for (std::size_t i = 0; i < p.menuActions.size(); ++i)
        suggested = suggested || (p.menuActions[i] == WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS &&
                                  p.menuLabels[i] == "spelling");
      p.result["suggestsSpelling"] = suggested;
      p.result["fieldMenuDeadItems"] = has(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT);
      p.done = true;
      testing::closeVisibleWindows();
      break;
    }
  }
}

void signIn(Probe& p) {
  GtkWidget* dialog = shownDialog();
  switch (p.phase) {
    case 0: {
      if (!dialog) break;
      if (p.phaseTicks < 5) break;  // mapped and given the focus
      std::vector<std::string> labels;
      labelsUnder(dialog, labels);
      std::string all;
      for (const std::string& l : labels) all += l + "\n";
      p.result["namesHost"] = all.find(p.result.value("host", std::string("?"))) != std::string::npos;
      p.result["showsRealm"] = all.find("bank") != std::string::npos || all.find("PIN") != std::string::npos;
      xdotool(p, "type --delay 20 ann");
      xdotool(p, "key --clearmodifiers Tab");
      xdotool(p, "type --delay 20 secret");
      xdotool(p, "key --clearmodifiers Return");
      next(p);
      break;
    }
    case 1: {
      WebKitWebView* view = testing::findWebView();
      if (view && !webkit_web_view_is_loading(view) && g_strcmp0(webkit_web_view_get_title(view), "welcome") == 0) {
        p.result["signedIn"] = true;
        p.done = true;
        testing::closeVisibleWindows();
      } else if (p.phaseTicks > 50) {
        fail(p, "the name and password did not reach the server");
      }
      break;
    }
  }
}

gboolean tick(gpointer data) {
  auto& p = *static_cast<Probe*>(data);
  ++p.ticks;
  ++p.phaseTicks;
  if (p.done) return G_SOURCE_REMOVE;
  if (p.ticks > 600) {
    fail(p, "the probe stalled");
    return G_SOURCE_REMOVE;
  }
  if (p.mode == "sign-in") {
    signIn(p);
    return G_SOURCE_CONTINUE;
  }
  WebKitWebView* view = testing::findWebView();
  if (!view) return G_SOURCE_CONTINUE;
  if (p.phase == 0 && (webkit_web_view_is_loading(view) || g_strcmp0(webkit_web_view_get_title(view), "tools") != 0 ||
                       p.phaseTicks < 10))
    return G_SOURCE_CONTINUE;
  if (p.mode == "menu" && !g_object_get_data(G_OBJECT(view), "probe-watching")) {
    g_object_set_data(G_OBJECT(view), "probe-watching", view);
    // After the shell's own handler: the menu as it would be shown. The probe keeps it from opening.
    g_signal_connect_after(view, "context-menu",
                           G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) -> gboolean {
                             auto& p = *static_cast<Probe*>(data);
                             p.menuActions.clear();
                             p.menuLabels.clear();
                             for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
                               auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
                               p.menuActions.push_back(webkit_context_menu_item_get_stock_action(item));
                               p.menuLabels.push_back(itemLabel(item));
                             }
                             p.menuSeen = true;
                             return TRUE;
                           }),
                           &p);
  }
  if (p.mode == "find") find(p, view);
  if (p.mode == "menu") menu(p, view);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  Probe probe;
  probe.mode = argc > 1 ? argv[1] : "";
  if (probe.mode != "find" && probe.mode != "menu" && probe.mode != "sign-in") {
    std::fprintf(stderr, "usage: quarvel_page_tools_probe find|menu|sign-in\n");
    return 2;
  }
  auto shell = testing::startProbe();
  SoupServer* server = soup_server_new(nullptr, nullptr);
  if (probe.mode == "sign-in") {
    soup_server_add_handler(
        server, "/",
        [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
          const char* given = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Authorization");
          gchar* want = g_base64_encode(reinterpret_cast<const guchar*>("ann:secret"), 10);
          const bool signedIn = given && std::string(given) == std::string("Basic ") + want;
          g_free(want);
          SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
          if (!signedIn) {
            soup_message_headers_append(headers, "WWW-Authenticate", (std::string("Basic realm=\"") + kRealm + "\"").c_str());
            soup_server_message_set_status(msg, 401, nullptr);
            soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, "no", 2);
            return;
          }
          soup_server_message_set_status(msg, 200, nullptr);
          soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, kWelcome, std::strlen(kWelcome));
        },
        nullptr, nullptr);
  } else {
    testing::serveFixedPage(server, 200, kPage);
  }
  const int port = testing::listenLocally(server);
  probe.result["host"] = "127.0.0.1:" + std::to_string(port);
  const std::string start = "http://127.0.0.1:" + std::to_string(port) + "/start";

  const int status = testing::runShell(*shell, start, [&probe] { g_timeout_add(100, tick, &probe); });
  g_object_unref(server);

  Json want;
  if (probe.mode == "find") want = {{"typed", "1 of 3"}, {"F3", "2 of 3"}, {"Shift+F3", "1 of 3"}, {"Esc", "closed"}};
  if (probe.mode == "menu")
    want = {{"linkMenuOpensLink", true}, {"linkMenuDeadItems", false}, {"suggestsSpelling", true},
            {"fieldMenuDeadItems", false}};
  if (probe.mode == "sign-in") want = {{"namesHost", true}, {"showsRealm", false}, {"signedIn", true}};
  return testing::verdict(probe.result, want, probe.failure, status);
}
