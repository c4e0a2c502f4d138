#include "host/gtk/automation.hpp"

#include "host/backend.hpp"

namespace quarvel {
namespace {

using ViewSource = std::function<WebKitWebView*()>;

void freeSource(gpointer data, GClosure*) { delete static_cast<ViewSource*>(data); }

// The session asks for a browsing context when it starts (and for each new window the client asks for): it gets
// the window's web view, the one this program shows.
WebKitWebView* onCreateWebView(WebKitAutomationSession*, gpointer data) {
  WebKitWebView* view = nullptr;
  callbackBarrier([&] { view = (*static_cast<ViewSource*>(data))(); });
  return view;
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  callbackBarrier([session, data] {
    // What the session reports to its client as the browser's name and version.
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Quarvel");
    webkit_application_info_set_version(info, QUARVEL_VERSION_MAJOR, QUARVEL_VERSION_MINOR, QUARVEL_VERSION_PATCH);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect_data(session, "create-web-view", G_CALLBACK(onCreateWebView),
                          new ViewSource(*static_cast<ViewSource*>(data)), freeSource, G_CONNECT_DEFAULT);
  });
}

}  // namespace

void handWebViewToAutomation(WebKitWebContext* context, std::function<WebKitWebView*()> view) {
  g_signal_connect_data(context, "automation-started", G_CALLBACK(onAutomationStarted), new ViewSource(std::move(view)),
                        freeSource, G_CONNECT_DEFAULT);
}

}  // namespace quarvel
