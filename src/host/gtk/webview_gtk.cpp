#include "host/gtk/webview_gtk.hpp"
#include "host/webview_host.hpp"

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>

#include "app/build_config.hpp"
#include "base/fatal.hpp"
#include "host/gtk/barrier.hpp"

namespace quarvel {

class GtkWebview : public WebviewContext, public std::enable_shared_from_this<GtkWebview> {
 public:
  GtkWebview(std::string label, std::string windowLabel, WebviewSetup setup, std::shared_ptr<MainThread> main)
      : label_(std::move(label)), windowLabel_(std::move(windowLabel)), setup_(std::move(setup)), main_(std::move(main)) {}

  std::string label() const override { return label_; }
  std::string windowLabel() const override { return windowLabel_; }

  bool evaluateScript(std::string script) const override {
    if (main_->isCurrent()) {  // already where web view work belongs
      if (!view_) return false;
      webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
      return true;
    }
    std::weak_ptr<const GtkWebview> weak = shared_from_this();
    return main_->post([weak, script = std::move(script)] {
      auto self = weak.lock();
      if (!self || !self->view_) return;
      webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    });
  }

  WebKitWebView* view_ = nullptr;
  std::string label_;
  std::string windowLabel_;
  WebviewSetup setup_;
  std::shared_ptr<MainThread> main_;
  bool reloadedAfterCrash_ = false;
  bool firstLoadFinished_ = false;
};

namespace {


// Reads a request body to its end.
std::vector<std::uint8_t> readAll(GInputStream* stream) {
  std::vector<std::uint8_t> out;
  if (!stream) return out;
  std::uint8_t chunk[1024];
  while (true) {
    const gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

void finish(WebKitURISchemeRequest* request, const SchemeResponse& response) {
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  g_object_unref(stream);
  const char* reason = soup_status_get_phrase(static_cast<guint>(response.status));
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(response.status), reason && *reason ? reason : "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    if (!isHeaderText(value)) continue;  // never a header value that is not text
    std::string lower = name;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    soup_message_headers_append(headers, lower.c_str(), value.c_str());
    if (lower == "content-type") webkit_uri_scheme_response_set_content_type(r, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(r, headers);
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
}

// One scheme request: converted, handed to the shell's handler, answered on the main thread.
void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  barrier([request, data] {
    auto* handler = static_cast<std::function<void(SchemeRequest, SchemeResponder)>*>(data);
    auto* webview = static_cast<GtkWebview*>(g_object_get_data(G_OBJECT(webkit_uri_scheme_request_get_web_view(request)),
                                                              "quarvel-webview"));
    SchemeRequest r;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    r.method = method ? method : "GET";
    r.url = webkit_uri_scheme_request_get_uri(request);
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
      soup_message_headers_foreach(
          h, [](const char* name, const char* value, gpointer map) {
            static_cast<HeaderMap*>(map)->emplace(name, value);
          },
          &r.headers);
    }
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
      r.body = readAll(body);
      g_object_unref(body);
    }
    if (!webview || !Url::parse(r.url)) {
      SchemeResponse bad;
      bad.status = 400;
      finish(request, bad);
      return;
    }
    g_object_ref(request);
    SchemeResponder responder(webview->main_, [request](SchemeResponse response) {
      finish(request, response);
      g_object_unref(request);
    });
    (*handler)(std::move(r), std::move(responder));
  });
}

}  // namespace

namespace {

// The host sequence's steps on WebKitGTK. Settings without a WebKitGTK equivalent report Unsupported.
class GtkEngine : public WebviewEngine {
 public:
  GtkEngine(GtkWebview& self, GtkWidget* window) : self_(self), window_(window) {}
  ~GtkEngine() override {
    if (context_) g_object_unref(context_);
    if (content_) g_object_unref(content_);
  }

  Result<void> createUserDataFolder(const std::string& folder) override {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Error{"failed to create the user data folder " + folder + ": " + ec.message()};
    return {};
  }
  bool runtimeAvailable() const override { return true; }  // the engine is linked in
  void showMissingRuntimeDialog(const MissingRuntimeDialog& d) override {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                               d.content.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }

  Result<void> createEnvironment(const std::string& folder, const EnvironmentOptions& options, bool automation) override {
    const WebviewSetup& s = self_.setup_;
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", folder.c_str(), "base-cache-directory", s.cacheDirectory.c_str(), nullptr);
    // Browser arguments have no WebKit form; what they ask for is applied where WebKit can: a proxy here, the
    // autoplay policy with the settings.
    const std::string& args = options.additionalBrowserArguments;
    if (const auto at = args.find("--proxy-server="); at != std::string::npos) {
      const std::string proxy = args.substr(at + 15, args.find(' ', at) - at - 15);
      WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
      webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
      webkit_network_proxy_settings_free(settings);
    }
    autoplay_ = args.find("--autoplay-policy=no-user-gesture-required") != std::string::npos;
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_automation_allowed(context_, automation);
    if (!options.language.empty()) {
      const gchar* languages[] = {options.language.c_str(), nullptr};
      webkit_web_context_set_preferred_languages(context_, languages);
    }
    // The context owns copies of the handlers: it may outlive this object.
    using Handler = std::function<void(SchemeRequest, SchemeResponder)>;
    const GDestroyNotify freeHandler = [](gpointer data) { delete static_cast<Handler*>(data); };
    webkit_web_context_register_uri_scheme(context_, "shell", onSchemeRequest, new Handler(s.shellScheme), freeHandler);
    webkit_web_context_register_uri_scheme(context_, "ipc", onSchemeRequest, new Handler(s.ipcScheme), freeHandler);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    for (const char* scheme : {"shell", "ipc"}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    return {};
  }

  Result<void> createController(std::optional<Color> background, bool incognito) override {
    (void)incognito;  // the profile decides; this program's window is not private
    content_ = webkit_user_content_manager_new();
    GtkWidget* widget = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_, nullptr));
    if (!widget) return Error{"failed to create the web view"};
    self_.view_ = WEBKIT_WEB_VIEW(widget);
    g_object_set_data(G_OBJECT(widget), "quarvel-webview", &self_);
    if (background) {
      const GdkRGBA rgba{background->r / 255.0, background->g / 255.0, background->b / 255.0, background->a / 255.0};
      webkit_web_view_set_background_color(self_.view_, &rgba);
    }
    gtk_container_add(GTK_CONTAINER(window_), widget);
    return {};
  }

  // WebKitGTK takes the colour scheme from GTK's own dark-theme preference, which follows the system.
  void setPreferredColorScheme(bool) override {}

  SettingResult applySetting(const WebviewSetting& s) override {
    WebKitSettings* settings = webkit_web_view_get_settings(self_.view_);
    const bool* on = std::get_if<bool>(&s.value);
    if (s.name == "AreDevToolsEnabled") {
      webkit_settings_set_enable_developer_extras(settings, *on);
    } else if (s.name == "IsScriptEnabled") {
      webkit_settings_set_enable_javascript(settings, *on);
      webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
      webkit_settings_set_media_playback_requires_user_gesture(settings, !autoplay_);
    } else if (s.name == "UserAgent") {
      webkit_settings_set_user_agent(settings, std::get<std::string>(s.value).c_str());
    } else if (s.name == "IsSwipeNavigationEnabled") {
      webkit_settings_set_enable_back_forward_navigation_gestures(settings, *on);
    } else if (s.name == "AreDefaultContextMenusEnabled" || s.name == "IsZoomControlEnabled") {
      // WebKitGTK shows its context menu and has no zoom keys of its own: the wanted state holds as it is.
    } else {
      return SettingResult::Unsupported;  // status bar, autofill, pinch zoom, non-client regions
    }
    return SettingResult::Applied;
  }

  Result<void> installHandlers() override {
    WebKitWebView* view = self_.view_;
    // No new windows: window.open gets nothing, links aimed at a new window are ignored.
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                       return nullptr;
                     }),
                     nullptr);
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) -> gboolean {
                       if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
                       webkit_policy_decision_ignore(d);
                       return TRUE;
                     }),
                     nullptr);
    // window.close() removes the web view; the window stays, showing its background.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) { gtk_widget_destroy(GTK_WIDGET(v)); }),
                     nullptr);
    // The view goes with its window; scripts posted after that find no view and do nothing.
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       static_cast<GtkWebview*>(data)->view_ = nullptr;
                     }),
                     &self_);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkWebview*>(data)->firstLoadFinished_ = true;
                     }),
                     &self_);
    // A web process that dies before the first page has loaded means the web view never worked: a fatal stop, as
    // any failure to set up the window is. Later, it is given one reload; a second death leaves the page as it is.
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer data) {
                       auto* self = static_cast<GtkWebview*>(data);
                       if (!self->firstLoadFinished_)
                         fatalStop(std::string("Failed to setup app: the web process ended before the first page "
                                               "loaded (") +
                                   (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated") + ")");
                       if (self->reloadedAfterCrash_) return;
                       self->reloadedAfterCrash_ = true;
                       webkit_web_view_reload(v);
                     }),
                     &self_);
    return {};
  }

  Result<void> registerBridge() override {
    for (const std::string& script : self_.setup_.scripts) {
      WebKitUserScript* u = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content_, u);
      webkit_user_script_unref(u);
    }
    g_signal_connect_data(
        content_, "script-message-received::ipc",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
          barrier([result, data] {
            auto self = static_cast<std::weak_ptr<GtkWebview>*>(data)->lock();
            if (!self || !self->view_) return;
            JSCValue* value = webkit_javascript_result_get_js_value(result);
            if (!jsc_value_is_string(value)) return;
            gchar* text = jsc_value_to_string(value);
            const char* uri = webkit_web_view_get_uri(self->view_);
            self->setup_.postedMessage(text, uri ? uri : "");
            g_free(text);
          });
        }),
        new std::weak_ptr<GtkWebview>(self_.weak_from_this()),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<GtkWebview>*>(data); }, G_CONNECT_DEFAULT);
    if (!webkit_user_content_manager_register_script_message_handler(content_, "ipc"))
      return Error{"failed to register the message handler"};
    return {};
  }

  Result<void> navigate(const std::string& url) override {
    webkit_web_view_load_uri(self_.view_, url.c_str());
    return {};
  }
  void followWindow() override {}  // a GTK child takes its parent's size by itself
  void show(bool visible, bool focus) override {
    if (visible) gtk_widget_show(GTK_WIDGET(self_.view_));
    if (focus) gtk_widget_grab_focus(GTK_WIDGET(self_.view_));
  }
  // Dropped files are the window's drag events, never a navigation: the view takes no drops itself.
  void takeDrops() override { gtk_drag_dest_unset(GTK_WIDGET(self_.view_)); }

 private:
  GtkWebview& self_;
  GtkWidget* window_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  bool autoplay_ = false;
};

}  // namespace

Result<std::shared_ptr<GtkWebview>> createGtkWebview(GtkWidget* window, std::string windowLabel, WebviewSetup setup,
                                                     const WindowSpec& spec, std::shared_ptr<MainThread> mainThread) {
  auto self = std::make_shared<GtkWebview>(setup.label, std::move(windowLabel), std::move(setup), std::move(mainThread));
  GtkEngine engine(*self, window);
  const char* locale = std::getenv("LC_ALL");
  if (!locale || !*locale) locale = std::getenv("LANG");
  WebviewPlan plan{&spec, self->setup_.dataDirectory, self->setup_.firstUrl, languageTag(locale ? locale : ""),
                   std::string(build::kWebviewRuntimeDownloadUrl), false, self->setup_.automation};
  if (auto r = createWebview(engine, plan); !r) {
    if (self->view_) gtk_widget_destroy(GTK_WIDGET(self->view_));
    return r.error();
  }
  return self;
}

std::shared_ptr<const WebviewContext> asContext(const std::shared_ptr<GtkWebview>& webview) { return webview; }

}  // namespace quarvel
