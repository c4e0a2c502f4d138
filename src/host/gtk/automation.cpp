#include "host/gtk/automation.hpp"

#include "backend/backend.hpp"

namespace quarvel {
namespace {

using ViewSource = std::function<WebKitWebView*()>;

void freeSource(gpointer data, GClosure*) { delete static_cast<ViewSource*>(data); }

// A session ends by closing its browsing contexts and waits for the program to go. Closing a page removes only its
// web view (the window stays, as the page's own window.close() leaves it), so for a view the session drives the
// window goes too, and with the last window the program ends.
void closeWindowWithView(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!GTK_IS_WINDOW(top) || g_object_get_data(G_OBJECT(view), "quarvel-automation-window")) return;
  g_object_set_data(G_OBJECT(view), "quarvel-automation-window", top);
  auto* window = new GWeakRef;
  g_weak_ref_init(window, top);
  g_signal_connect_data(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                          callbackBarrier([data] {
                            auto* top = static_cast<GtkWidget*>(g_weak_ref_get(static_cast<GWeakRef*>(data)));
                            if (!top) return;
                            // Not when the window itself is going, which takes its view with it.
                            if (!gtk_widget_in_destruction(top)) gtk_window_close(GTK_WINDOW(top));
                            g_object_unref(top);
                          });
                        }),
                        window,
                        [](gpointer data, GClosure*) {
                          g_weak_ref_clear(static_cast<GWeakRef*>(data));
                          delete static_cast<GWeakRef*>(data);
                        },
                        G_CONNECT_DEFAULT);
}

// The session asks for a browsing context when it starts (and for each new window the client asks for): it gets
// the window's web view, the one this program shows.
WebKitWebView* onCreateWebView(WebKitAutomationSession*, gpointer data) {
  WebKitWebView* view = nullptr;
  callbackBarrier([&] {
    view = (*static_cast<ViewSource*>(data))();
    if (view) closeWindowWithView(view);
  });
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
