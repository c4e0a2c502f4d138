#include "host/gtk/permissions.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>

#include "backend/backend.hpp"
#include "base/report.hpp"
#include "host/permission_store.hpp"
#include "host/gtk/style.hpp"

namespace quarvel {
namespace {

// ---- The decisions of a profile, one file shared by every window of it

struct ProfileDecisions {
  std::string path;
  PermissionStore store;
  bool broken = false;  // the file could not be read: it is kept aside before anything is written over it

  void save() {
    if (broken) {
      const std::string aside = path + ".broken";
      if (g_rename(path.c_str(), aside.c_str()) != 0) {
        report("cannot keep the unreadable " + path + " as " + aside + "; the new decisions are not written");
        return;
      }
      broken = false;
    }
    const std::string text = store.text();
    GError* error = nullptr;
    // A temporary file, written out to the disk and renamed over the old one: a crash leaves one or the other.
    if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                                     G_FILE_SET_CONTENTS_DURABLE),
                                  0600, &error)) {
      report("cannot write the permission decisions to " + path + ": " + (error ? error->message : ""));
      if (error) g_error_free(error);
    }
  }
};

ProfileDecisions& decisionsOf(const std::string& profileFolder) {
  // Kept for the life of the process: a window's bar may still hold its profile's decisions as the program ends.
  static auto* profiles = new std::map<std::string, std::unique_ptr<ProfileDecisions>>;
  auto& slot = (*profiles)[profileFolder];
  if (slot) return *slot;
  slot = std::make_unique<ProfileDecisions>();
  slot->path = profileFolder + "/permissions.json";
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (g_file_get_contents(slot->path.c_str(), &contents, &length, &error)) {
    auto read = PermissionStore::read(std::string_view(contents, length));
    g_free(contents);
    if (read) {
      slot->store = std::move(read).value();
    } else {
      slot->broken = true;
      report("the permission decisions in " + slot->path + " cannot be read (" + read.error().message +
             "): sites are asked again, and the file is kept as " + slot->path + ".broken once a new decision is made");
    }
  } else if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
    slot->broken = true;
    report("cannot read the permission decisions in " + slot->path + ": " + error->message);
  }
  if (error) g_error_free(error);
  return *slot;
}

// ---- What the engine asks

std::optional<PermissionQuestion> questionOf(WebKitPermissionRequest* request) {
  PermissionQuestion q;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    q.kind = PermissionKind::Notifications;
  } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
    q.kind = PermissionKind::Geolocation;
  } else if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    q.kind = webkit_user_media_permission_is_for_display_device(media) ? PermissionKind::ScreenCapture
             : audio && video                                           ? PermissionKind::CameraAndMicrophone
             : video                                                    ? PermissionKind::Camera
                                                                        : PermissionKind::Microphone;
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    q.kind = PermissionKind::DeviceList;
  } else if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    q.kind = PermissionKind::Clipboard;
  } else if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) {
    q.kind = PermissionKind::PointerLock;
  } else if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) {
    q.kind = PermissionKind::ProtectedMedia;
    const char* name = webkit_media_key_system_permission_get_name(WEBKIT_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request));
    q.detail = name ? name : "";
  } else if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) {
    q.kind = PermissionKind::StorageAccess;
    const char* domain = webkit_website_data_access_permission_request_get_requesting_domain(
        WEBKIT_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request));
    q.detail = domain ? domain : "";
  } else {
    q.kind = PermissionKind::Other;  // a kind of a later engine: asked about under the engine's own name for it
    q.detail = G_OBJECT_TYPE_NAME(request);
  }
  // A detail the decisions file could not hold (none, or one with spaces) is no question that can be kept.
  if (!PermissionQuestion::fromKey(q.key())) return std::nullopt;
  return q;
}

// The names of Permissions.query() that are kinds of their own here.
std::optional<PermissionQuestion> questionOfQuery(const char* name) {
  const std::string_view n = name ? name : "";
  if (n == "notifications") return PermissionQuestion{PermissionKind::Notifications, ""};
  if (n == "geolocation") return PermissionQuestion{PermissionKind::Geolocation, ""};
  if (n == "camera") return PermissionQuestion{PermissionKind::Camera, ""};
  if (n == "microphone") return PermissionQuestion{PermissionKind::Microphone, ""};
  return std::nullopt;
}

constexpr const char* kStyle = R"CSS(
.quarvel-permission { background-color: #1c1c26; color: #ececf2; border-bottom: 1px solid #34344a; padding: 8px 12px; }
.quarvel-permission label { color: #ececf2; }
.quarvel-permission button { background-image: none; background-color: #2c2c3c; color: #ececf2; border-color: #4a4a62;
                             box-shadow: none; text-shadow: none; padding: 2px 14px; }
.quarvel-permission button:hover { background-color: #3a3a50; }
)CSS";

// ---- One window's prompts

class PermissionBar {
 public:
  PermissionBar(WebKitWebView* view, ProfileDecisions& profile) : view_(view), profile_(profile) {}

  ~PermissionBar() {
    for (auto& [id, request] : requests_) {
      webkit_permission_request_deny(request);
      g_object_unref(request);
    }
    if (bar_) g_object_unref(bar_);
  }

  void asked(WebKitPermissionRequest* request) {
    const char* uri = webkit_web_view_get_uri(view_);
    const auto origin = permissionOrigin(uri ? uri : "");
    const auto question = questionOf(request);
    if (!origin || !question) {
      webkit_permission_request_deny(request);
      return;
    }
    const std::uint64_t id = nextId_++;
    using Answer = PermissionPrompts::Answer;
    switch (prompts_.request(id, *origin, *question, profile_.store)) {
      case Answer::Allow: webkit_permission_request_allow(request); return;
      case Answer::Block:
      case Answer::Refuse: webkit_permission_request_deny(request); return;
      case Answer::Ask:
      case Answer::Wait: requests_.emplace(id, WEBKIT_PERMISSION_REQUEST(g_object_ref(request))); break;
    }
    showPrompt();
  }

  // A query of the page's (Permissions.query()) answered from the kept decisions; false leaves it to the engine.
  bool queried(WebKitPermissionStateQuery* query) {
    const auto question = questionOfQuery(webkit_permission_state_query_get_name(query));
    WebKitSecurityOrigin* from = webkit_permission_state_query_get_security_origin(query);
    gchar* text = from ? webkit_security_origin_to_string(from) : nullptr;
    const auto origin = permissionOrigin(text ? text : "");
    g_free(text);
    if (!question || !origin) return false;
    const auto decision = profile_.store.find(*origin, *question);
    webkit_permission_state_query_finish(query, !decision                             ? WEBKIT_PERMISSION_STATE_PROMPT
                                                : *decision == PermissionDecision::Allow ? WEBKIT_PERMISSION_STATE_GRANTED
                                                                                         : WEBKIT_PERMISSION_STATE_DENIED);
    return true;
  }

  void pageMoved(const char* uri) {
    settle(prompts_.pageMoved(uri ? permissionOrigin(uri) : std::nullopt), false);
    showPrompt();
  }

  void answered(PermissionDecision decision) {
    bool changed = false;
    const auto ids = prompts_.answer(decision, profile_.store, changed);
    if (changed) profile_.save();
    settle(ids, decision == PermissionDecision::Allow);
    showPrompt();
  }

  // The notification decisions the engine is to know before a page can ask.
  void initializeNotifications(WebKitWebContext* context) const {
    const PermissionQuestion notifications{PermissionKind::Notifications, ""};
    const auto list = [&](PermissionDecision d) {
      GList* out = nullptr;
      for (const std::string& origin : profile_.store.origins(notifications, d))
        out = g_list_prepend(out, webkit_security_origin_new_for_uri(origin.c_str()));
      return out;
    };
    GList* allowed = list(PermissionDecision::Allow);
    GList* blocked = list(PermissionDecision::Block);
    webkit_web_context_initialize_notification_permissions(context, allowed, blocked);
    g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
    g_list_free_full(blocked, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
  }

 private:
  void settle(const std::vector<std::uint64_t>& ids, bool allow) {
    for (std::uint64_t id : ids) {
      const auto it = requests_.find(id);
      if (it == requests_.end()) continue;
      if (allow) webkit_permission_request_allow(it->second);
      else webkit_permission_request_deny(it->second);
      g_object_unref(it->second);
      requests_.erase(it);
    }
  }

  // The bar shows the first prompt, or goes when there is none.
  void showPrompt() {
    const PermissionPrompts::Prompt* prompt = prompts_.shown();
    if (!prompt) {
      if (bar_) gtk_widget_hide(bar_);
      return;
    }
    if (!bar_ && !makeBar()) {
      settle(prompts_.pageMoved(std::nullopt), false);  // no window to ask in: refused, and nothing kept
      return;
    }
    gchar* markup = g_markup_printf_escaped("<b>%s</b> %s.", prompt->origin.c_str(), prompt->question.wants().c_str());
    gtk_label_set_markup(GTK_LABEL(label_), markup);
    g_free(markup);
    gtk_widget_show(bar_);
  }

  bool makeBar() {
    // The outermost of the overlays the window holds the view in: the question is then drawn over the page and
    // over the other bars (the find bar at the top), which wait behind it until it is answered.
    GtkWidget* overlay = nullptr;
    for (GtkWidget* w = gtk_widget_get_parent(GTK_WIDGET(view_)); w; w = gtk_widget_get_parent(w))
      if (GTK_IS_OVERLAY(w)) overlay = w;
    if (!overlay) {
      report("the window holds the web view in no overlay to show a permission prompt in");
      return false;
    }
    bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    g_object_ref_sink(bar_);  // the bar is this object's until it goes, whatever becomes of the window
    gtk_widget_set_name(bar_, "quarvel-permission-bar");
    gtk_style_context_add_class(gtk_widget_get_style_context(bar_), "quarvel-permission");
    gtk_widget_set_halign(bar_, GTK_ALIGN_FILL);
    gtk_widget_set_valign(bar_, GTK_ALIGN_START);
    label_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(label_), 0);
    gtk_label_set_ellipsize(GTK_LABEL(label_), PANGO_ELLIPSIZE_END);
    gtk_box_pack_start(GTK_BOX(bar_), label_, TRUE, TRUE, 0);
    // Allow on the far right, Block beside it; neither is a default, and the bar takes no focus from the page,
    // so Enter typed into the page answers nothing.
    for (const auto& [text, decision] : {std::pair{"Allow", PermissionDecision::Allow},
                                         std::pair{"Block", PermissionDecision::Block}}) {
      GtkWidget* button = gtk_button_new_with_label(text);
      gtk_widget_set_name(button, decision == PermissionDecision::Allow ? "allow" : "block");
      gtk_widget_set_can_default(button, FALSE);
      gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
      g_object_set_data(G_OBJECT(button), "quarvel-decision", GINT_TO_POINTER(decision == PermissionDecision::Allow));
      g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer data) {
                         callbackBarrier([b, data] {
                           const bool allow = g_object_get_data(G_OBJECT(b), "quarvel-decision") != nullptr;
                           static_cast<PermissionBar*>(data)->answered(allow ? PermissionDecision::Allow
                                                                             : PermissionDecision::Block);
                         });
                       }),
                       this);
      gtk_box_pack_end(GTK_BOX(bar_), button, FALSE, FALSE, 0);
    }
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);
    styleAll(bar_, css);
    g_object_unref(css);
    gtk_widget_show_all(bar_);
    gtk_widget_set_no_show_all(bar_, TRUE);  // shown while there is a question, not with the window
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bar_);
    return true;
  }

  WebKitWebView* view_;
  ProfileDecisions& profile_;
  PermissionPrompts prompts_;
  std::map<std::uint64_t, WebKitPermissionRequest*> requests_;  // a reference of its own to each waiting request
  std::uint64_t nextId_ = 1;
  GtkWidget* bar_ = nullptr;
  GtkWidget* label_ = nullptr;
};

PermissionBar& barOf(gpointer view) {
  return *static_cast<PermissionBar*>(g_object_get_data(G_OBJECT(view), "quarvel-permissions"));
}

// A click on one of the page's notifications on the desktop brings its window to the front.
void onNotificationClicked(WebKitNotification*, gpointer view) {
  callbackBarrier([view] {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(top)) gtk_window_present(GTK_WINDOW(top));
  });
}

}  // namespace

void installPermissionPrompts(WebKitWebView* view, const std::string& profileFolder) {
  auto* bar = new PermissionBar(view, decisionsOf(profileFolder));
  g_object_set_data_full(G_OBJECT(view), "quarvel-permissions", bar,
                         [](gpointer data) { delete static_cast<PermissionBar*>(data); });
  g_signal_connect(view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitPermissionRequest* request, gpointer) -> gboolean {
                     callbackBarrier([v, request] { barOf(v).asked(request); });
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "query-permission-state",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitPermissionStateQuery* query, gpointer) -> gboolean {
                     bool answered = false;
                     callbackBarrier([&] { answered = barOf(v).queried(query); });
                     return answered;
                   }),
                   nullptr);
  // A page of another site asks under its own name: what the last one asked is refused and its prompt goes.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     callbackBarrier([v] { barOf(v).pageMoved(webkit_web_view_get_uri(v)); });
                   }),
                   nullptr);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer) {
                     callbackBarrier([v] { barOf(v).pageMoved(nullptr); });
                   }),
                   nullptr);
  // The engine's own handler shows the notification on the desktop (org.freedesktop.Notifications); this one
  // only hears of its click.
  g_signal_connect(view, "show-notification",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitNotification* notification, gpointer) -> gboolean {
                     callbackBarrier([v, notification] {
                       g_signal_connect_object(notification, "clicked", G_CALLBACK(onNotificationClicked), v,
                                               G_CONNECT_DEFAULT);
                     });
                     return FALSE;
                   }),
                   nullptr);
  // Each new web process of the view's context learns the kept notification decisions as it starts, before any
  // page of it runs, so that Notification.permission already tells them. The handler goes with the view.
  WebKitWebContext* context = webkit_web_view_get_context(view);
  g_signal_connect_object(context, "initialize-notification-permissions",
                          G_CALLBACK(+[](WebKitWebContext* c, gpointer v) {
                            callbackBarrier([c, v] { barOf(v).initializeNotifications(c); });
                          }),
                          view, G_CONNECT_DEFAULT);
  bar->initializeNotifications(context);
}

}  // namespace quarvel
