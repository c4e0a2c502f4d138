/*
 * Stops navigations to other apps' schemes and asks the user before handing the address to the app
 * GIO names. The policy handler ignores such a navigation first, then puts up a prompt if the
 * view's gate is open. The answer goes back to the gate, and only an accepted one launches the
 * app. Key presses and clicks in the view are reported to the same gate, which lives as data on
 * the view, so state is kept per view.
 */
#include "host/gtk/external_links.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>

#include "backend/backend.hpp"
#include "base/report.hpp"
#include "host/external_link_policy.hpp"
#include "host/gtk/style.hpp"

namespace quarvel {
namespace {

constexpr const char* kStyle = R"CSS(
.quarvel-link-prompt, .quarvel-link-prompt box, .quarvel-link-prompt buttonbox { background-color: #1c1c26; color: #ececf2; }
.quarvel-link-prompt label { color: #ececf2; }
.quarvel-link-prompt .heading { font-weight: bold; font-size: 1.2em; }
.quarvel-link-prompt .address { color: #b8b8c8; }
.quarvel-link-prompt button { background-image: none; background-color: #2c2c3c; color: #ececf2; border-color: #4a4a62;
                              box-shadow: none; text-shadow: none; padding: 4px 16px; }
.quarvel-link-prompt button:hover { background-color: #3a3a50; }
.quarvel-link-prompt button:focus { border-color: #7c8cff; }
)CSS";

// The result is dereferenced unchecked, so this works only on a view that has been through
// installExternalLinks.
ExternalLinkGate& gateOf(WebKitWebView* view) {
  return *static_cast<ExternalLinkGate*>(g_object_get_data(G_OBJECT(view), "quarvel-link-gate"));
}

// What an open prompt needs once the user has answered. The view may go before its prompt does.
struct Prompt {
  WebKitWebView* view = nullptr;  // a weak pointer: cleared when the view goes
  GAppInfo* app = nullptr;        // nothing when the system has no app for the scheme
  std::string address;

  // The weak pointer is registered at the address of this `view` field. If the view is still there
  // it must be unregistered, or GObject would later write null into freed memory.
  ~Prompt() {
    if (view) g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
    if (app) g_object_unref(app);
  }
};

// Needs `p.app` set, and the dialog still alive, as the display comes from it.
void launch(GtkWidget* dialog, const Prompt& p) {
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gtk_widget_get_display(dialog));
  gdk_app_launch_context_set_timestamp(context, gtk_get_current_event_time());
  // A list of one node on the stack, so there is nothing to free; the address stays owned by the
  // prompt.
  GList uris{const_cast<char*>(p.address.c_str()), nullptr, nullptr};
  GError* error = nullptr;
  if (!g_app_info_launch_uris(p.app, &uris, G_APP_LAUNCH_CONTEXT(context), &error)) {
    // The report names only the scheme, not the rest of the address: for "tel:123" the colon is at
    // 3, and the first 4 characters give "tel:".
    report(std::string(g_app_info_get_display_name(p.app)) + " could not be started for a " +
           p.address.substr(0, p.address.find(':') + 1) + " link: " + (error ? error->message : ""));
    if (error) g_error_free(error);
  }
  g_object_unref(context);
}

// `styleClass` may be null for plain text. The label is returned so that the caller can change its
// wrapping.
GtkWidget* addLabel(GtkWidget* box, const std::string& text, const char* styleClass) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  if (styleClass) gtk_style_context_add_class(gtk_widget_get_style_context(label), styleClass);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  return label;
}

// The prompt over the view's window: "Open <app>?" with Cancel and Open (the default, so Enter opens; Esc is the
// dialog's own cancel), or, with no app for the scheme, a notice with Close.
void ask(WebKitWebView* view, const std::string& address, const std::string& scheme) {
  // On the heap because it outlives this call: the "response" connection owns it and deletes it
  // when the handler goes with the dialog. The weak pointer also needs its address to stay put.
  auto* p = new Prompt{view, g_app_info_get_default_for_uri_scheme(scheme.c_str()), address};
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&p->view));
  const std::string app = p->app ? g_app_info_get_display_name(p->app) : "";
  const std::string link = scheme + ":";

  GtkWidget* dialog = gtk_dialog_new();
  gtk_widget_set_name(dialog, "quarvel-external-link");
  gtk_style_context_add_class(gtk_widget_get_style_context(dialog), "quarvel-link-prompt");
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // The view may not be inside a window, in which case its toplevel is no GtkWindow and the prompt
  // has no parent.
  if (GTK_IS_WINDOW(top)) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(top));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 16);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);
  if (p->app) {
    gtk_window_set_title(GTK_WINDOW(dialog), ("Open " + app + "?").c_str());
    addLabel(box, "Open " + app + "?", "heading");
    addLabel(box, "This page wants to open a " + link + " link with " + app + ":", nullptr);
    // The whole address goes to the app; a page's very long one is shown by its start.
    std::size_t cut = std::min<std::size_t>(address.size(), 400);
    while (cut < address.size() && (static_cast<unsigned char>(address[cut]) & 0xC0) == 0x80) --cut;
    // The limit is 400 bytes, not characters. If the first byte left out is a UTF-8 continuation
    // byte, the cut moves back to the start of that character, so a two-byte character at 399 and
    // 400 is dropped whole. GTK labels need valid UTF-8.
    GtkWidget* shown = addLabel(box, cut < address.size() ? address.substr(0, cut) + "…" : address, "address");
    // One line with its middle left out keeps both the start and the end of the shown text in
    // sight.
    gtk_label_set_line_wrap(GTK_LABEL(shown), FALSE);
    gtk_label_set_ellipsize(GTK_LABEL(shown), PANGO_ELLIPSIZE_MIDDLE);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Open", GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  } else {
    gtk_window_set_title(GTK_WINDOW(dialog), ("No app for " + link + " links").c_str());
    addLabel(box, "No app for " + link + " links", "heading");
    addLabel(box, "This page wants to open a " + link + " link, but no app on this system is set to open " + link +
                      " links.",
             nullptr);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Close", GTK_RESPONSE_CLOSE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  }
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);
  styleAll(dialog, css);
  g_object_unref(css);

  // Any response but Open counts as a refusal, as does every answer to the notice without an app.
  // The gate is told first, if the view still exists; the launch comes before the destroy because
  // it uses the dialog, and the destroy takes the handler and its Prompt with it.
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                          callbackBarrier([d, response, data] {
                            auto* p = static_cast<Prompt*>(data);
                            const bool open = response == GTK_RESPONSE_ACCEPT && p->app;
                            if (p->view) gateOf(p->view).ended(!open);
                            if (open) launch(GTK_WIDGET(d), *p);
                            gtk_widget_destroy(GTK_WIDGET(d));
                          });
                        }),
                        p, [](gpointer data, GClosure*) { delete static_cast<Prompt*>(data); }, G_CONNECT_DEFAULT);
  gtk_widget_show_all(dialog);
  // Must find the same button as the default response set above, so that Enter acts on it from the
  // start.
  if (GtkWidget* def = gtk_dialog_get_widget_for_response(
          GTK_DIALOG(dialog), p->app ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CLOSE))
    gtk_widget_grab_focus(def);
}

}  // namespace

void installExternalLinks(WebKitWebView* view) {
  // The gate is set before the handlers are connected, as they reach for it through gateOf. The
  // view owns it and deletes it at its end.
  g_object_set_data_full(G_OBJECT(view), "quarvel-link-gate", new ExternalLinkGate,
                         [](gpointer data) { delete static_cast<ExternalLinkGate*>(data); });
  // A link to another app is never a page of the view's: it goes no further than here, asked about or dropped.
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     // Only these two types carry a navigation decision, which the cast below
                     // relies on. FALSE leaves the others to later handlers.
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                       return FALSE;
                     bool external = false;
                     callbackBarrier([&] {
                       WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                           WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                       WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                       const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
                       const auto scheme = externalScheme(uri ? uri : "");
                       if (!scheme) return;
                       external = true;
                       // Ignored whether or not the gate is open: a closed gate drops the link
                       // without a prompt.
                       webkit_policy_decision_ignore(decision);
                       if (gateOf(v).open()) ask(v, uri, *scheme);
                     });
                     // TRUE ends the signal here, so no later handler decides on this navigation
                     // again.
                     return external;
                   }),
                   nullptr);
  // The user's own keys and clicks in the page, seen before the page sees them, let its links ask again.
  for (const char* input : {"key-press-event", "button-press-event"})
    g_signal_connect(view, input, G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                       callbackBarrier([widget] { gateOf(WEBKIT_WEB_VIEW(widget)).userActed(); });
                       // FALSE passes the event on, so the page still gets its keys and clicks.
                       return FALSE;
                     }),
                     nullptr);
}

}  // namespace quarvel
