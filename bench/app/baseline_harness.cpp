// The baseline: the same window and web view with no shell logic. One trivial scheme answers the page and every
// POST; one message handler answers every posted message by script. No bridge, no checks.
#include "bench/app/harness.hpp"

// Declared without a size, so it serves here only as null-terminated text to append to the setup
// script.
extern const char kMeasureScript[];

namespace {

// Tells calls from page loads by method alone: a POST gets the JSON reply, any other method gets
// the page, whatever the path.
void answer(WebKitURISchemeRequest* request, gpointer) {
  const bool post = g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") == 0;
  static const char kPage[] = "<!doctype html><title>baseline</title><body style='background:#101016'></body>";
  static const char kReply[] = "{}";
  const char* body = post ? kReply : kPage;
  // The stream borrows the bytes without copying them, and WebKit may read it after this function
  // returns, so both bodies have to be static.
  GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(std::strlen(body)), nullptr);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(body)));
  webkit_uri_scheme_response_set_content_type(r, post ? "application/json" : "text/html");
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_object_unref(stream);
}

}  // namespace

int main() {
  harness::Run run;
  // Taken before GTK starts, so the start-up figure includes toolkit initialisation as well as the
  // page load.
  run.start = std::chrono::steady_clock::now();
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "base", answer, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context), "base");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  // Connected before the handler is registered, so no message can arrive unheard. The message text
  // is ignored, and `window.__reply` holds just the latest call's resolver, so posted calls must
  // run one at a time.
  g_signal_connect(content, "script-message-received::base", G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer v) {
                     webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(v), "window.__reply({})", -1, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr);
                   }),
                   view);
  webkit_user_content_manager_register_script_message_handler(content, "base");
  gtk_container_add(GTK_CONTAINER(window), view);
  // A finished run closes the visible windows, and this handler turns that into the end of
  // `gtk_main`.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "base://localhost/");
  // The two measuring functions come first because the shared script appended after them relies on
  // the page having them.
  run.script = std::string(R"JS(
    window.__measureEndpoint = () => fetch('base://localhost/call', { method: 'POST', body: '{}',
      headers: { 'Content-Type': 'application/json' } }).then((r) => r.json());
    window.__measurePosted = () => new Promise((resolve) => {
      window.__reply = resolve;
      window.webkit.messageHandlers.base.postMessage('{}');
    });
  )JS") + kMeasureScript;
  // The timer keeps a pointer to `run`, which therefore has to outlive the main loop. At 5 ms a
  // tick, the limit of 12000 ticks gives up after about 60 seconds.
  run.watch();
  // Stays -1 in the printed line if the loop ends before the 50 ms poll finds a loaded page.
  long rss = -1;
  harness::watchResident(rss);
  gtk_main();
  run.print(rss);
  return 0;
}
