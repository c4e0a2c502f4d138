// The whole shell in the real engine, asked for permissions by two loopback sites (A and B, two ports of
// 127.0.0.1), used as a person would: keys and clicks through the X server. Runs in one profile in turn:
//   quarvel_permission_probe first <folder>   A asks to show notifications: the bar names A; Enter answers nothing;
//                                             Allow grants it; A's notification reaches the desktop's service (the
//                                             stand-in on the session bus) and a click on it there brings the
//                                             minimized window back to the front; B asks and is blocked, and asks
//                                             again without a prompt
//   quarvel_permission_probe again <folder>   a later start: A's Notification.permission is "granted" before it
//                                             asks, B's "denied", and asking again brings no prompt
//   quarvel_permission_probe broken <folder>  with an unreadable decisions file: A is asked again, and Allow grants
// The folder keeps the two ports (the first run picks them) and the stand-in's record of Notify calls
// ("notify.jsonl"). Needs a display with a window manager and the stand-in on the session bus; prints one JSON
// line of what it found and exits 0 when every check held.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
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

constexpr const char* kPage = "<!doctype html><title>site</title><body style='margin:0'><p>a site";

// The page asks where it is; its answer is "error <code>" (1: the permission was refused) or "located".
constexpr const char* kLocation =
    "return await new Promise((resolve) => navigator.geolocation.getCurrentPosition("
    "() => resolve('located'), (e) => resolve('error ' + e.code)));";

struct Probe {
  testing::Story story;
  bool barEverShown = false;
  std::optional<std::string> answer;  // of the last script
  Json result = Json::object();
  std::string folder;
  int portA = 0, portB = 0;
};
Probe* gProbe = nullptr;

void run(const std::string& command) { gProbe->story.run(command); }
void fail(std::string what) { gProbe->story.fail(std::move(what)); }

WebKitWebView* view() { return testing::findWebView(); }
GtkWidget* window() { return gtk_widget_get_toplevel(GTK_WIDGET(view())); }
std::string xid() { return std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window()))); }

GtkWidget* findNamed(GtkWidget* w, const char* name) {
  if (g_strcmp0(gtk_widget_get_name(w), name) == 0) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* l = children; l && !found; l = l->next) found = findNamed(GTK_WIDGET(l->data), name);
  g_list_free(children);
  return found;
}

// The permission bar while it is shown.
GtkWidget* shownBar() {
  GtkWidget* bar = view() ? findNamed(window(), "quarvel-permission-bar") : nullptr;
  return bar && gtk_widget_get_mapped(bar) ? bar : nullptr;
}

std::string barText() {
  GtkWidget* bar = shownBar();
  GList* children = bar ? gtk_container_get_children(GTK_CONTAINER(bar)) : nullptr;
  std::string text;
  for (GList* l = children; l; l = l->next)
    if (GTK_IS_LABEL(l->data)) text = gtk_label_get_text(GTK_LABEL(l->data));
  g_list_free(children);
  return text;
}

// A click on one of the bar's buttons, through the X server.
void clickBar(const char* button) {
  GtkWidget* b = findNamed(shownBar(), button);
  if (!b) return fail(std::string("no ") + button + " button");
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(b, window(), gtk_widget_get_allocated_width(b) / 2,
                                   gtk_widget_get_allocated_height(b) / 2, &x, &y);
  run("xdotool mousemove --window " + xid() + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// Runs an async function body in the page; its answer (a string) lands in answer.
void script(const std::string& body) {
  gProbe->answer.reset();
  webkit_web_view_call_async_javascript_function(
      view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* v, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(v), result, &error);
        if (!value) {
          gProbe->answer = std::string("error: ") + (error ? error->message : "");
          if (error) g_error_free(error);
          return;
        }
        gchar* s = jsc_value_to_string(value);
        gProbe->answer = s ? s : "";
        g_free(s);
        g_object_unref(value);
      },
      nullptr);
}

std::string site(int port) { return "http://127.0.0.1:" + std::to_string(port); }

void add(std::string name, testing::Story::Step step) { gProbe->story.add(std::move(name), std::move(step)); }

// A step that runs a script once and is done with its answer, which `check` records or fails on.
void addScript(std::string name, std::string body, std::function<void(const std::string&)> check) {
  auto started = std::make_shared<bool>(false);
  add(std::move(name), [started, body = std::move(body), check = std::move(check)] {
    if (!*started) {
      *started = true;
      script(body);
      return false;
    }
    if (!gProbe->answer) return false;
    check(*gProbe->answer);
    return true;
  });
}

void addLoad(int port) {
  auto started = std::make_shared<bool>(false);
  add("load " + site(port), [started, port] {
    WebKitWebView* v = view();
    if (!v) return false;
    if (!*started) {
      *started = true;
      webkit_web_view_load_uri(v, (site(port) + "/").c_str());
      return false;
    }
    const char* uri = webkit_web_view_get_uri(v);
    return !webkit_web_view_is_loading(v) && uri && std::string(uri) == site(port) + "/" &&
           g_strcmp0(webkit_web_view_get_title(v), "site") == 0;
  });
}

// Asks for notifications; the page's promise answers later, into `key` of the result.
void addRequest(const std::string& key) {
  add("request " + key, [key] {
    script("return await Notification.requestPermission();");
    return true;
  });
}

void addBarShown(const std::string& key, int port, const std::string& wants = "wants to show notifications") {
  add("bar for " + key, [key, port, wants] {
    if (!shownBar() || gProbe->story.ticks() < 5) return false;  // shown, and drawn a moment
    const std::string text = barText();
    gProbe->result[key + "Bar"] = text;
    // For a look at the bar: QUARVEL_KEEP_SHOTS names a folder for a snapshot of the screen.
    if (const char* shots = g_getenv("QUARVEL_KEEP_SHOTS")) run("import -window root " + std::string(shots) + "/" + key + ".png");
    if (text != site(port) + " " + wants + ".") fail("the bar says '" + text + "'");
    return true;
  });
}

void addAnswer(const std::string& key, const std::string& expected) {
  add("answer " + key, [key, expected] {
    if (!gProbe->answer) return false;
    gProbe->result[key] = *gProbe->answer;
    if (*gProbe->answer != expected) fail("the page got '" + *gProbe->answer + "'");
    if (shownBar()) return false;  // the bar goes once answered
    return true;
  });
}

void addPermissionIs(const std::string& key, const std::string& expected) {
  addScript("permission " + key,
            "const q = await navigator.permissions.query({name: 'notifications'});"
            "return Notification.permission + ' ' + q.state;",
            [key, expected](const std::string& got) {
              gProbe->result[key] = got;
              if (got != expected) fail("the page reads '" + got + "'");
            });
}

std::vector<Json> notifyCalls() {
  std::vector<Json> out;
  std::ifstream in(gProbe->folder + "/notify.jsonl");
  for (std::string line; std::getline(in, line);)
    if (auto j = parseJson(line)) out.push_back(*j);
  return out;
}

bool windowActive() {
  GdkWindow* w = gtk_widget_get_window(window());
  return gtk_window_is_active(GTK_WINDOW(window())) && !(gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED);
}

void firstStory() {
  const int a = gProbe->portA, b = gProbe->portB;
  addLoad(a);
  addPermissionIs("atStart", "default prompt");
  addRequest("allowed");
  addBarShown("allowed", a);
  // Enter, typed into the page, answers nothing: neither button is a default.
  add("enter", [] {
    run("xdotool key --clearmodifiers Return");
    return true;
  });
  add("after enter", [] {
    if (gProbe->story.ticks() < 10) return false;
    gProbe->result["enterAnswered"] = gProbe->answer.has_value() || !shownBar();
    return true;
  });
  add("allow", [] {
    clickBar("allow");
    return true;
  });
  addAnswer("allowed", "granted");
  addPermissionIs("afterAllow", "granted granted");
  addScript("notify",
            "window.shown = new Notification('Hello from A', {body: 'the body'});"
            "window.shown.onclick = () => { document.title = 'clicked'; };"
            "return 'shown';",
            [](const std::string&) {});
  add("notification on the desktop", [] {
    for (const Json& call : notifyCalls()) {
      if (call.value("summary", "") != "Hello from A") continue;
      gProbe->result["notification"] = {{"body", call["body"]}, {"hasDefaultAction", false}};
      const Json& actions = call["actions"];
      for (std::size_t i = 0; i < actions.size(); i += 2)
        if (actions[i] == "default") gProbe->result["notification"]["hasDefaultAction"] = true;
      gProbe->result["notifyId"] = call["id"];
      return true;
    }
    return false;
  });
  add("minimize", [] {
    run("xdotool windowminimize " + xid());
    return true;
  });
  add("minimized", [] { return !windowActive() && gProbe->story.ticks() > 3; });
  add("click on the desktop", [] {
    run("gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications "
        "--method io.pelmarox.quarvel.test.NotificationStandIn.Click " +
        gProbe->result["notifyId"].dump());
    return true;
  });
  add("raised", [] {
    if (!windowActive()) return false;
    gProbe->result["raisedByClick"] = true;
    return true;
  });
  add("page heard the click", [] {
    if (g_strcmp0(webkit_web_view_get_title(view()), "clicked") != 0) return false;
    gProbe->result["pageHeardClick"] = true;
    return true;
  });
  addLoad(b);
  addRequest("blocked");
  addBarShown("blocked", b);
  add("block", [] {
    clickBar("block");
    return true;
  });
  addAnswer("blocked", "denied");
  addPermissionIs("afterBlock", "denied denied");
  // Another kind of the same site is a question of its own.
  add("request location", [] {
    script(kLocation);
    return true;
  });
  addBarShown("location", b, "wants to know your location");
  add("block location", [] {
    clickBar("block");
    return true;
  });
  addAnswer("location", "error 1");
  add("forget bars", [] {
    gProbe->barEverShown = false;
    return true;
  });
  addRequest("blockedAgain");
  addAnswer("blockedAgain", "denied");
}

void againStory() {
  addLoad(gProbe->portA);
  addPermissionIs("allowedAtStart", "granted granted");
  addRequest("allowedAgain");
  addAnswer("allowedAgain", "granted");
  addLoad(gProbe->portB);
  // The engine tells a page of a blocked site "default" until it asks, and then "denied" without a prompt: what
  // it reads first is written down, not checked.
  addScript("blockedAtStart", "return Notification.permission;",
            [](const std::string& got) { gProbe->result["blockedAtStart"] = got; });
  addRequest("blockedAgain");
  addAnswer("blockedAgain", "denied");
  addPermissionIs("blockedAfterAsking", "denied denied");
  add("request location", [] {
    script(kLocation);
    return true;
  });
  addAnswer("locationAgain", "error 1");
}

void brokenStory() {
  addLoad(gProbe->portA);
  addPermissionIs("atStart", "default prompt");
  addRequest("allowed");
  addBarShown("allowed", gProbe->portA);
  add("allow", [] {
    clickBar("allow");
    return true;
  });
  addAnswer("allowed", "granted");
  // The program ends with a request still waiting for the user.
  add("request location", [] {
    script(kLocation);
    return true;
  });
  addBarShown("location", gProbe->portA, "wants to know your location");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode != "first" && mode != "again" && mode != "broken") {
    std::fprintf(stderr, "usage: quarvel_permission_probe first|again|broken <folder>\n");
    return 2;
  }
  auto shell = testing::startProbe();
  Probe probe;
  gProbe = &probe;
  probe.folder = argv[2];
  // Two sites, on the same ports in every run: a site is its origin.
  SoupServer* servers[2] = {soup_server_new(nullptr, nullptr), soup_server_new(nullptr, nullptr)};
  std::ifstream(probe.folder + "/ports") >> probe.portA >> probe.portB;
  for (int i = 0; i < 2; ++i) {
    testing::serveFixedPage(servers[i], 200, kPage);
    int& port = i == 0 ? probe.portA : probe.portB;
    GError* error = nullptr;
    if (port) {
      if (!soup_server_listen_local(servers[i], port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        std::fprintf(stderr, "probe: cannot listen on %d again: %s\n", port, error->message);
        return 2;
      }
    } else {
      port = testing::listenLocally(servers[i]);
    }
  }
  std::ofstream(probe.folder + "/ports") << probe.portA << " " << probe.portB << "\n";
  if (mode == "first") firstStory();
  else if (mode == "again") againStory();
  else brokenStory();
  probe.story.everyTick([] {
    if (shownBar()) gProbe->barEverShown = true;
  });
  const int status = testing::runShell(*shell, site(probe.portA) + "/start", [&probe] { probe.story.start(); });
  for (SoupServer* s : servers) g_object_unref(s);

  // Once answered a question is not asked again: after the block in the first story, and in the whole later start.
  Json want = Json::object();
  if (mode != "broken") want["barAfterDecision"] = false;
  if (mode == "first") want["enterAnswered"] = false;
  probe.result["barAfterDecision"] = probe.barEverShown;
  return testing::verdict(probe.result, want, probe.story.failure(), status);
}
