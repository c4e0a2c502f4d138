// The bare engine: one GTK window and one WebKitGTK web view loading the address it is given, with a trivial
// `ipc` scheme handler and a trivial script message handler that refuse every call as the shell does, and no
// other logic. The whole-app harness runs it beside the shell on the same page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr char kRefusal[] = "\"Command my_command not allowed by ACL\"";

void answer(WebKitURISchemeRequest* request, gpointer) {
  const bool options = g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "OPTIONS") == 0;
  const char* body = options ? "" : kRefusal;
  GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(std::strlen(body)), nullptr);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(body)));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "access-control-allow-origin", "*");
  soup_message_headers_append(headers, "access-control-expose-headers", "Shell-Response");
  if (options) {
    soup_message_headers_append(headers, "access-control-allow-headers", "*");
  } else {
    soup_message_headers_append(headers, "shell-response", "error");
    soup_message_headers_append(headers, "content-type", "application/json");
    webkit_uri_scheme_response_set_content_type(r, "application/json");
  }
  webkit_uri_scheme_response_set_http_headers(r, headers);
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_object_unref(stream);
}

void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
  // The page waits for one reply at a time; the reply names the failure callback from the message.
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  unsigned error = 0;
  if (const char* at = std::strstr(text, "\"error\":")) error = static_cast<unsigned>(std::strtoul(at + 8, nullptr, 10));
  g_free(text);
  gchar* script = g_strdup_printf("window.__bareReply(%u, %s)", error, kRefusal);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_free(script);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: %s <address>\n", argv[0]);
    return 2;
  }
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "ipc", answer, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  const GdkRGBA background{16 / 255.0, 16 / 255.0, 22 / 255.0, 1};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(onMessage), view);
  webkit_user_content_manager_register_script_message_handler(content, "ipc");
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
