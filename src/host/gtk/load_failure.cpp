/*
 * Turns what the web view reports about its top-level load, together with network changes and
 * timeouts, into calls on a LoadPolicy, and carries out the actions the policy answers with.
 * Signal handlers and timer callbacks gather the facts, and apply() is where the resulting actions
 * reach the view. Errors are first sorted into a LoadFailureKind, and those of kind Other also get
 * a sentence for the user. One watcher belongs to each watched view: it stops acting when the view
 * is destroyed and is deleted with the view's object data.
 */
#include "host/gtk/load_failure.hpp"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/backend.hpp"
#include "host/load_policy.hpp"

namespace quarvel {
namespace {

// What an engine error means for the user. Errors of GIO and the engine's own domains, as GIO's GIOErrorEnum and
// GResolverError and WebKitGTK's WebKitNetworkError, WebKitPolicyError and WebKitPluginError document them.
LoadFailureKind classify(const GError* e) {
  if (e->domain == G_RESOLVER_ERROR) return LoadFailureKind::NotFound;
  if (e->domain == G_IO_ERROR) {
    switch (e->code) {
      case G_IO_ERROR_CANCELLED: return LoadFailureKind::Cancelled;
      case G_IO_ERROR_CONNECTION_REFUSED: return LoadFailureKind::Refused;
      case G_IO_ERROR_CONNECTION_CLOSED:  // also a reset connection
      case G_IO_ERROR_PARTIAL_INPUT:      // the connection ended before a response
        return LoadFailureKind::Closed;
      case G_IO_ERROR_HOST_NOT_FOUND: return LoadFailureKind::NotFound;
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_PROXY_FAILED:
        return LoadFailureKind::Unreachable;
      default: return LoadFailureKind::Other;
    }
  }
  // A load replaced by another one, or turned into a download, is not a failure the user needs to hear about.
  if (e->domain == WEBKIT_NETWORK_ERROR)
    return e->code == WEBKIT_NETWORK_ERROR_CANCELLED   ? LoadFailureKind::Cancelled
           : e->code == WEBKIT_NETWORK_ERROR_TRANSPORT ? LoadFailureKind::Unreachable
                                                       : LoadFailureKind::Other;
  if (e->domain == WEBKIT_POLICY_ERROR && e->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
    return LoadFailureKind::Cancelled;
  if (e->domain == WEBKIT_PLUGIN_ERROR && e->code == WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)
    return LoadFailureKind::Cancelled;
  // Certificate errors end up here too, since G_TLS_ERROR has no branch above; Other is the kind
  // for which onLoadFailed has describe() write a sentence.
  return LoadFailureKind::Other;
}

// Gives the host for use in a sentence. An address that does not parse, or one without a host such
// as a data: address, gives "the server", so the sentence still reads well.
std::string hostOf(const char* address) {
  std::string host;
  if (GUri* uri = g_uri_parse(address, G_URI_FLAGS_NONE, nullptr)) {
    // The host string belongs to the GUri, so it is copied before the unref.
    if (const char* h = g_uri_get_host(uri)) host = h;
    g_uri_unref(uri);
  }
  return host.empty() ? std::string("the server") : host;
}

// One sentence that says what failed, for failures of kind Other.
std::string describe(const GError* e, const char* address, GTlsCertificateFlags tls) {
  const std::string host = hostOf(address);
  // Either sign is enough: the error's own domain, or certificate flags kept from the TLS signal.
  // With the domain alone no flag is set, and the reason becomes "could not be checked".
  if (e->domain == G_TLS_ERROR || tls) {
    std::vector<const char*> reasons;
    if (tls & G_TLS_CERTIFICATE_UNKNOWN_CA) reasons.push_back("is not from an authority this system trusts");
    if (tls & G_TLS_CERTIFICATE_BAD_IDENTITY) reasons.push_back("is for another site");
    if (tls & G_TLS_CERTIFICATE_NOT_ACTIVATED) reasons.push_back("is not valid yet");
    if (tls & G_TLS_CERTIFICATE_EXPIRED) reasons.push_back("has expired");
    if (tls & G_TLS_CERTIFICATE_REVOKED) reasons.push_back("has been revoked");
    if (tls & G_TLS_CERTIFICATE_INSECURE) reasons.push_back("is not secure enough");
    if (reasons.empty()) reasons.push_back("could not be checked");
    std::string text = "The connection to " + host + " is not secure: its certificate ";
    // Joins the reasons as a spoken list: one stands alone, two give "is for another site and has
    // expired", and three give "A, B and C", because the last one takes " and " and those between
    // take a comma.
    for (std::size_t i = 0; i < reasons.size(); ++i)
      text += std::string(i == 0 ? "" : i + 1 == reasons.size() ? " and " : ", ") + reasons[i];
    return text + ".";
  }
  // Full stops and spaces at the end of the engine's message are cut, since the sentence adds its
  // own stop: "Timed out. " ends as "failed: Timed out." An empty message leaves out the colon as
  // well.
  std::string message = e->message ? e->message : "";
  while (!message.empty() && (message.back() == '.' || message.back() == ' ')) message.pop_back();
  return "Loading the page from " + host + " failed" + (message.empty() ? "" : ": " + message) + ".";
}

// The local content origin in the engine's form: where a failure page goes that the engine will not show under
// the address that failed.
constexpr const char* kLocalOrigin = "shell://localhost/";

class LoadWatch {
 public:
  LoadWatch(WebKitWebView* view, std::string offlinePage)
      : view_(view),
        monitor_(g_network_monitor_get_default()),
        policy_(std::move(offlinePage), kLocalOrigin, g_network_monitor_get_network_available(monitor_)) {
    // notify::uri tells of changes from now on, so an address the view already has is handed to
    // the policy here.
    if (const char* address = webkit_web_view_get_uri(view_)) policy_.addressChanged(address);
    monitorHandler_ = g_signal_connect(monitor_, "network-changed", G_CALLBACK(onNetworkChanged), this);
  }
  // Usually the second detach, after the one on "destroy"; the ids were zeroed then, so nothing is
  // disconnected or removed twice.
  ~LoadWatch() { detach(); }
  LoadWatch(const LoadWatch&) = delete;
  LoadWatch& operator=(const LoadWatch&) = delete;

  // The view is going: nothing may reach it any more.
  void detach() {
    // The default monitor is shared by the whole process and outlives the view, so its handler,
    // which holds a bare pointer to this object, has to be taken off by hand.
    if (monitorHandler_) g_signal_handler_disconnect(monitor_, std::exchange(monitorHandler_, 0));
    for (Timer& t : timers_)
      if (t.source) g_source_remove(std::exchange(t.source, 0));
    view_ = nullptr;
  }

  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    callbackBarrier([view, event, data] {
      auto* self = static_cast<LoadWatch*>(data);
      const char* uri = webkit_web_view_get_uri(view);
      const std::string_view address = uri ? uri : "";
      switch (event) {
        case WEBKIT_LOAD_STARTED: self->apply(self->policy_.loadStarted(address)); break;
        case WEBKIT_LOAD_COMMITTED:
          // Set at the first commit and not reset, so from then on "Connecting…" is drawn as the
          // small label.
          self->committed_ = true;
          self->apply(self->policy_.loadCommitted(address));
          break;
        // An HTTP error such as 404 is a load that finishes, not one that fails, so the policy
        // learns of it through the status. Without a main resource or a response the status is 0.
        case WEBKIT_LOAD_FINISHED: {
          WebKitWebResource* main = webkit_web_view_get_main_resource(view);
          WebKitURIResponse* response = main ? webkit_web_resource_get_response(main) : nullptr;
          const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
          self->apply(self->policy_.loadFinished(static_cast<int>(status)));
          break;
        }
        case WEBKIT_LOAD_REDIRECTED: self->apply(self->policy_.loadRedirected(address)); break;
      }
    });
  }

  static gboolean onTlsErrors(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags errors, gpointer data) {
    // This signal comes before load-failed for the same load; the flags wait here for onLoadFailed
    // to take them.
    static_cast<LoadWatch*>(data)->tlsErrors_ = errors;
    return FALSE;  // the load then fails as usual, and the failure handler says why
  }

  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent at, gchar* address, GError* error, gpointer data) {
    bool handled = false;
    callbackBarrier([&] {
      auto* self = static_cast<LoadWatch*>(data);
      // Takes the flags and clears them in one step, before any return, so that a later failure is
      // not described with this one's certificate faults.
      const auto tls = std::exchange(self->tlsErrors_, GTlsCertificateFlags{});
      if (!address) return;
      const LoadFailureKind kind = classify(error);
      auto answer = self->policy_.loadFailed(kind, address,
                                             kind == LoadFailureKind::Other ? describe(error, address, tls) : "",
                                             at == WEBKIT_LOAD_COMMITTED);
      handled = answer.handled;
      self->apply(std::move(answer.actions));
    });
    // TRUE stops the signal, which keeps the engine's default error page away; FALSE, also the
    // result when there is no address, leaves the failure to it.
    return handled;
  }

  // The view's address turns to that of a navigation as soon as it is asked for, before the engine starts it, and
  // follows its redirects; when a load fails it falls back to the page shown before (none, at first), which is no
  // navigation of its own.
  static void onAddressChanged(WebKitWebView* view, GParamSpec*, gpointer data) {
    callbackBarrier([view, data] {
      const char* address = webkit_web_view_get_uri(view);
      static_cast<LoadWatch*>(data)->policy_.addressChanged(address ? address : "");
    });
  }

  // The "Connecting…" state, drawn over what the view shows: centred on the empty view before its first page,
  // a small label at the bottom over a page that stays while the next one is awaited.
  static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    if (static_cast<LoadWatch*>(data)->connecting_) callbackBarrier([=] { drawConnecting(widget, cr, data); });
    return FALSE;
  }
  static void drawConnecting(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* self = static_cast<LoadWatch*>(data);
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, "Connecting…");
    PangoFontDescription* font = pango_font_description_from_string("sans 15px");
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    int textWidth = 0, textHeight = 0;
    pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
    const double width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
    double x = (width - textWidth) / 2, y = (height - textHeight) / 2;
    // Works up from the bottom edge: in a view 600 high with text 20 high, y is 600 - 12 - 8 - 20
    // = 560, and the box runs from 552 to 588, leaving the margin of 12 below it.
    if (self->committed_) {
      constexpr double pad = 8, margin = 12;
      x = margin + pad;
      y = height - margin - pad - textHeight;
      cairo_set_source_rgba(cr, 0x10 / 255.0, 0x10 / 255.0, 0x16 / 255.0, 0.92);
      cairo_rectangle(cr, margin, y - pad, textWidth + 2 * pad, textHeight + 2 * pad);
      cairo_fill(cr);
    }
    cairo_set_source_rgba(cr, 1, 1, 1, 0.75);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  }

 private:
  // What a timeout needs to find its way back: GLib hands the callback a single pointer, so each
  // slot carries its owner and its own name. A source of 0 means the timer is not running.
  struct Timer {
    LoadWatch* self = nullptr;
    LoadPolicy::Timer which{};
    guint source = 0;
  };

  // Does the policy's actions in the order given, or none of them once the view is gone.
  void apply(LoadPolicy::Actions actions) {
    if (!view_) return;
    using Kind = LoadPolicy::Action::Kind;
    for (auto& a : actions) {
      switch (a.kind) {
        case Kind::ShowPage:
          // The page is shown under the action's address, which also serves as the base for its
          // relative links.
          webkit_web_view_load_alternate_html(view_, a.page.c_str(), a.address.c_str(), a.address.c_str());
          break;
        case Kind::Load: webkit_web_view_load_uri(view_, a.address.c_str()); break;
        case Kind::StartTimer: start(a.timer, a.delay); break;
        case Kind::StopTimer: stop(a.timer); break;
        case Kind::ShowConnecting:
        case Kind::HideConnecting:
          connecting_ = a.kind == Kind::ShowConnecting;
          // connecting_ is read when the view draws, so a change shows only after a redraw is
          // asked for.
          gtk_widget_queue_draw(GTK_WIDGET(view_));
          break;
        case Kind::MakeReadable: {
          const std::string_view script = readablePageScript();
          // The length is passed because a string_view need not end in a null character. With no
          // callback, the script's result is not waited for.
          webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                              nullptr, nullptr, nullptr, nullptr);
          break;
        }
      }
    }
  }

  void start(LoadPolicy::Timer which, std::chrono::milliseconds delay) {
    // Starting a running timer begins its delay again; without the stop, the old source would
    // still fire and its id would be lost.
    stop(which);
    Timer& t = timers_[static_cast<std::size_t>(which)];
    t.self = this;
    t.which = which;
    t.source = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), onTimer, &t, nullptr);
  }
  void stop(LoadPolicy::Timer which) {
    Timer& t = timers_[static_cast<std::size_t>(which)];
    if (t.source) g_source_remove(std::exchange(t.source, 0));
  }

  static gboolean onTimer(gpointer data) {
    callbackBarrier([data] {
      auto* t = static_cast<Timer*>(data);
      // Cleared before the policy is asked, because its answer may start this same timer again:
      // stop() then finds nothing to remove, and the new id stays in the slot. Returning
      // G_SOURCE_REMOVE ends just the source that fired.
      t->source = 0;
      LoadWatch* self = t->self;
      if (self->view_) self->apply(self->policy_.timerFired(t->which, webkit_web_view_is_loading(self->view_)));
    });
    return G_SOURCE_REMOVE;
  }

  static void onNetworkChanged(GNetworkMonitor*, gboolean available, gpointer data) {
    callbackBarrier([available, data] {
      auto* self = static_cast<LoadWatch*>(data);
      if (self->view_) self->apply(self->policy_.networkChanged(available, webkit_web_view_is_loading(self->view_)));
    });
  }

  WebKitWebView* view_;
  // Borrowed from GIO, so it is not released here. It must stay declared before policy_, whose
  // initializer reads it.
  GNetworkMonitor* monitor_;
  gulong monitorHandler_ = 0;
  LoadPolicy policy_;
  // Indexed by the value of LoadPolicy::Timer, which must therefore stay below 3. Running sources
  // point into this array, so the watcher must not move.
  std::array<Timer, 3> timers_{};
  bool connecting_ = false;
  bool committed_ = false;  // the view has shown a page
  GTlsCertificateFlags tlsErrors_{};
};

}  // namespace

// Call it once for a view: a second call would replace the object data and delete the first
// watcher while its signal handlers still point to it.
void watchLoadFailures(WebKitWebView* view, std::string offlinePage) {
  auto* watch = new LoadWatch(view, std::move(offlinePage));
  g_object_set_data_full(G_OBJECT(view), "quarvel-load-watch", watch,
                         [](gpointer data) { delete static_cast<LoadWatch*>(data); });
  g_signal_connect(view, "notify::uri", G_CALLBACK(LoadWatch::onAddressChanged), watch);
  g_signal_connect(view, "load-changed", G_CALLBACK(LoadWatch::onLoadChanged), watch);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(LoadWatch::onTlsErrors), watch);
  g_signal_connect(view, "load-failed", G_CALLBACK(LoadWatch::onLoadFailed), watch);
  // Connected after the default handler so that the label lands on top of the page the view has
  // just drawn.
  g_signal_connect_after(view, "draw", G_CALLBACK(LoadWatch::onDraw), watch);
  // A widget can be destroyed while others still hold references to it, so the watcher lets go
  // here and is deleted later, with the object data.
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<LoadWatch*>(data)->detach();
                   }),
                   watch);
}

}  // namespace quarvel
