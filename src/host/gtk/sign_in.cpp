/*
 * Turns a web view's authentication request into a modal GTK dialog and hands the name and
 * password, or a cancel, back to the engine. The "authenticate" handler picks the requests, and
 * show() builds the dialog and returns without waiting; the answer arrives later through signals.
 * One heap-allocated SignIn is shared by the handlers for the dialog's "response" and "destroy"
 * and the request's "cancelled", and its answered flag lets only the first of them settle the
 * request. All three paths end in the dialog's "destroy", the one place where the record is freed.
 */
#include "host/gtk/sign_in.hpp"

#include "backend/backend.hpp"
#include "host/gtk/style.hpp"

namespace quarvel {

// For example, host "a.example:8443", not secure, no proxy, after a refusal: the heading is "Sign
// in to a.example:8443" and the sentence "The name or password was not accepted. Your name and
// password go to a.example:8443, over a connection that is not private."
SignInText signInText(const std::string& host, bool secure, bool proxy, bool retry) {
  SignInText t;
  t.heading = (proxy ? "Sign in to the proxy " : "Sign in to ") + host;
  t.sentence = std::string(retry ? "The name or password was not accepted. " : "") + "Your name and password go to " +
               host + (secure ? "." : ", over a connection that is not private.");
  return t;
}

namespace {

// The selectors depend on the classes show() sets: "quarvel-sign-in" on the dialog, "heading" and
// "sentence" on the labels, "suggested-action" on the accept button. Renaming one means changing
// both places.
constexpr const char* kStyle = R"CSS(
.quarvel-sign-in, .quarvel-sign-in box { background-color: #1c1c26; color: #ececf2; }
.quarvel-sign-in label { color: #ececf2; }
.quarvel-sign-in label.heading { font-weight: bold; font-size: 120%; }
.quarvel-sign-in label.sentence { color: #b8b8c8; }
.quarvel-sign-in entry { background-color: #2c2c3c; background-image: none; color: #ececf2; border-color: #4a4a62;
                         box-shadow: none; caret-color: #ececf2; }
.quarvel-sign-in button { background-image: none; background-color: #2c2c3c; color: #ececf2; border-color: #4a4a62;
                          box-shadow: none; text-shadow: none; padding: 4px 14px; }
.quarvel-sign-in button.suggested-action { background-color: #4a56b8; }
.quarvel-sign-in button:hover { background-color: #3a3a50; }
)CSS";

// One request and its dialog; it ends with the dialog's answer, or when the engine gives the request up.
struct SignIn {
  WebKitAuthenticationRequest* request;  // a reference of its own
  GtkWidget* dialog = nullptr;
  GtkWidget* name = nullptr;
  GtkWidget* password = nullptr;
  // Set once the request is settled, by the user or by the engine; no answer is sent after that.
  bool answered = false;
};

// Settles the request at most once. The flag is set before the engine is called, so a signal
// raised during that call finds it set. Don't read s after the call: a "cancelled" arriving within
// it destroys the dialog, which frees s.
void answer(SignIn* s, bool signIn) {
  if (std::exchange(s->answered, true)) return;
  if (signIn) {
    WebKitCredential* credential =
        webkit_credential_new(gtk_entry_get_text(GTK_ENTRY(s->name)), gtk_entry_get_text(GTK_ENTRY(s->password)),
                              WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    webkit_authentication_request_authenticate(s->request, credential);
    webkit_credential_free(credential);
  } else {
    webkit_authentication_request_cancel(s->request);
  }
}

// Builds the dialog and leaves it open. The request is answered after this returns, hence the
// extra reference held in SignIn.
void show(WebKitWebView* view, WebKitAuthenticationRequest* request) {
  auto* s = new SignIn{WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request))};
  std::string host = webkit_authentication_request_get_host(request);
  const guint port = webkit_authentication_request_get_port(request);
  WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request);
  const char* protocol = origin ? webkit_security_origin_get_protocol(origin) : nullptr;
  // The protocol string belongs to the origin, so it is compared before the origin is released.
  // With no origin or protocol the connection counts as not private.
  const bool secure = protocol && std::string_view(protocol) == "https";
  const guint defaultPort = secure ? 443 : 80;
  // https on 443 shows the bare host and https on 8443 shows "host:8443"; port 443 without https
  // is shown too, as the default is then 80.
  if (port != 0 && port != defaultPort) host += ":" + std::to_string(port);
  if (origin) webkit_security_origin_unref(origin);
  const SignInText text = signInText(host, secure, webkit_authentication_request_is_for_proxy(request),
                                     webkit_authentication_request_is_retry(request));

  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  s->dialog = gtk_dialog_new_with_buttons("Sign in", GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                                          static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          "Cancel", GTK_RESPONSE_CANCEL, "Sign in", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(s->dialog), GTK_RESPONSE_ACCEPT);
  gtk_style_context_add_class(
      gtk_widget_get_style_context(gtk_dialog_get_widget_for_response(GTK_DIALOG(s->dialog), GTK_RESPONSE_ACCEPT)),
      "suggested-action");
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(s->dialog));
  gtk_container_set_border_width(GTK_CONTAINER(area), 16);
  gtk_box_set_spacing(GTK_BOX(area), 10);
  GtkWidget* heading = gtk_label_new(text.heading.c_str());
  GtkWidget* sentence = gtk_label_new(text.sentence.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(sentence), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(sentence), 48);
  gtk_style_context_add_class(gtk_widget_get_style_context(heading), "heading");
  gtk_style_context_add_class(gtk_widget_get_style_context(sentence), "sentence");
  for (GtkWidget* l : {heading, sentence}) gtk_label_set_xalign(GTK_LABEL(l), 0);
  s->name = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(s->name), "Name");
  s->password = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(s->password), "Password");
  gtk_entry_set_visibility(GTK_ENTRY(s->password), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(s->password), GTK_INPUT_PURPOSE_PASSWORD);
  // Enter in either field presses the default button, which the default response above makes "Sign
  // in".
  for (GtkWidget* e : {s->name, s->password}) gtk_entry_set_activates_default(GTK_ENTRY(e), TRUE);
  if (WebKitCredential* proposed = webkit_authentication_request_get_proposed_credential(request)) {
    // The entry keeps its own copy of the name, so the credential can be freed right after.
    if (const char* user = webkit_credential_get_username(proposed)) gtk_entry_set_text(GTK_ENTRY(s->name), user);
    webkit_credential_free(proposed);
  }
  for (GtkWidget* w : {heading, sentence, s->name, s->password}) gtk_box_pack_start(GTK_BOX(area), w, FALSE, FALSE, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(s->dialog), "quarvel-sign-in");
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);
  // Must come after the packing: styleAll reaches only the widgets the dialog holds at this
  // moment.
  styleAll(s->dialog, css);
  g_object_unref(css);

  g_signal_connect(s->dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     callbackBarrier([data, response] { answer(static_cast<SignIn*>(data), response == GTK_RESPONSE_ACCEPT); });
                     // Runs the "destroy" handler below, which frees the record; its own cancel
                     // does nothing, as the request is already answered.
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   s);
  // The dialog goes with its window too; the request is then given up.
  g_signal_connect(s->dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<SignIn*>(data);
                     callbackBarrier([s] { answer(s, false); });
                     // The engine may keep the request longer than the dialog lives; a "cancelled"
                     // still connected would then reach a deleted record.
                     g_signal_handlers_disconnect_by_data(s->request, s);
                     g_object_unref(s->request);
                     delete s;
                   }),
                   s);
  // The engine gives the request up when the page goes on without it.
  g_signal_connect(request, "cancelled", G_CALLBACK(+[](WebKitAuthenticationRequest*, gpointer data) {
                     auto* s = static_cast<SignIn*>(data);
                     // Marked first, so that the destroy handler doesn't cancel a request the
                     // engine has already dropped.
                     s->answered = true;
                     gtk_widget_destroy(s->dialog);
                   }),
                   s);
  gtk_widget_show_all(s->dialog);
  // With a proposed name filled in, only the password is left to type.
  gtk_widget_grab_focus(gtk_entry_get_text_length(GTK_ENTRY(s->name)) ? s->password : s->name);
}

}  // namespace

void installSignIn(WebKitWebView* view) {
  g_signal_connect(view, "authenticate",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitAuthenticationRequest* request, gpointer) -> gboolean {
                     switch (webkit_authentication_request_get_scheme(request)) {
                       case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED:
                       case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED:
                       case WEBKIT_AUTHENTICATION_SCHEME_SERVER_TRUST_EVALUATION_REQUESTED:
                         return FALSE;  // no name and password: the engine's own answer
                       default:
                         break;
                     }
                     callbackBarrier([v, request] { show(v, request); });
                     // Tells the engine that the answer will come later, from the dialog.
                     return TRUE;
                   }),
                   nullptr);
}

}  // namespace quarvel
