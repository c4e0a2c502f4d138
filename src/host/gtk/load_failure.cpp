#include "host/gtk/load_failure.hpp"

#include <memory>
#include <string_view>
#include <vector>

#include "host/backend.hpp"
#include "host/load_failure.hpp"

namespace quarvel {
namespace {

// WebKitGTK waits for ever on a server that takes the connection and sends nothing: a page that has not started
// arriving by then counts as a time-out.
constexpr guint kStalledLoadSeconds = 30;

enum class Outcome { Ignore, Network, Other };

Outcome classify(const GError* e) {
  if (e->domain == G_RESOLVER_ERROR) return Outcome::Network;
  if (e->domain == G_IO_ERROR) {
    switch (e->code) {
      case G_IO_ERROR_CANCELLED:
        return Outcome::Ignore;
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_CONNECTION_CLOSED:  // also a reset connection
      case G_IO_ERROR_PARTIAL_INPUT:      // the connection ended before a response
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_NOT_FOUND:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_PROXY_FAILED:
        return Outcome::Network;
      default:
        return Outcome::Other;
    }
  }
  // A load replaced by another one, or turned into a download, is not a failure the user needs to hear about.
  if (e->domain == WEBKIT_NETWORK_ERROR)
    return e->code == WEBKIT_NETWORK_ERROR_CANCELLED   ? Outcome::Ignore
           : e->code == WEBKIT_NETWORK_ERROR_TRANSPORT ? Outcome::Network
                                                       : Outcome::Other;
  if (e->domain == WEBKIT_POLICY_ERROR)
    return e->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE ? Outcome::Ignore : Outcome::Other;
  if (e->domain == WEBKIT_PLUGIN_ERROR && e->code == WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD) return Outcome::Ignore;
  return Outcome::Other;
}

std::string hostOf(const char* address) {
  std::string host;
  if (GUri* uri = g_uri_parse(address, G_URI_FLAGS_NONE, nullptr)) {
    if (const char* h = g_uri_get_host(uri)) host = h;
    g_uri_unref(uri);
  }
  return host.empty() ? std::string("the server") : host;
}

// One sentence that says what failed.
std::string describe(const GError* e, const char* address, GTlsCertificateFlags tls) {
  const std::string host = hostOf(address);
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
    for (std::size_t i = 0; i < reasons.size(); ++i)
      text += std::string(i == 0 ? "" : i + 1 == reasons.size() ? " and " : ", ") + reasons[i];
    return text + ".";
  }
  std::string message = e->message ? e->message : "";
  while (!message.empty() && (message.back() == '.' || message.back() == ' ')) message.pop_back();
  return "Loading the page from " + host + " failed" + (message.empty() ? "" : ": " + message) + ".";
}

class LoadWatch {
 public:
  LoadWatch(WebKitWebView* view, std::string startPage, std::string offlinePage)
      : view_(view), startPage_(std::move(startPage)), offlinePage_(std::move(offlinePage)) {
    if (const char* address = webkit_web_view_get_uri(view_)) newest_ = address;
    monitor_ = g_network_monitor_get_default();
    monitorHandler_ = g_signal_connect(monitor_, "network-changed", G_CALLBACK(onNetworkChanged), this);
  }
  ~LoadWatch() { detach(); }
  LoadWatch(const LoadWatch&) = delete;
  LoadWatch& operator=(const LoadWatch&) = delete;

  // The view is going: nothing may reach it any more.
  void detach() {
    if (monitorHandler_) g_signal_handler_disconnect(monitor_, std::exchange(monitorHandler_, 0));
    stopTimer();
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    callbackBarrier([event, data] {
      auto* self = static_cast<LoadWatch*>(data);
      if (event == WEBKIT_LOAD_STARTED && (self->pendingFailure_.empty() || !self->newer_.empty())) self->startTimer();
      if (event != WEBKIT_LOAD_COMMITTED) return;
      self->stopTimer();
      const char* uri = webkit_web_view_get_uri(self->view_);
      const std::string newer = std::exchange(self->newer_, {});
      const bool failurePage = !self->pendingFailure_.empty() && uri && self->pendingFailure_ == uri;
      self->pendingFailure_.clear();
      // The failure page's own commit keeps it shown; any other page ends it. The engine may commit the failure
      // page even after a newer navigation has started, in place of it: that navigation is asked for again.
      self->showingFailure_ = failurePage && newer.empty();
      if (failurePage && !newer.empty()) webkit_web_view_load_uri(self->view_, newer.c_str());
    });
  }

  static gboolean onTlsErrors(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags errors, gpointer data) {
    static_cast<LoadWatch*>(data)->tlsErrors_ = errors;
    return FALSE;  // the load then fails as usual, and the failure handler says why
  }

  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent at, gchar* address, GError* error, gpointer data) {
    bool handled = false;
    callbackBarrier([&] {
      auto* self = static_cast<LoadWatch*>(data);
      const auto tls = std::exchange(self->tlsErrors_, GTlsCertificateFlags{});
      self->stopTimer();
      const Outcome outcome = classify(error);
      // A page that failed after it had begun to arrive stays as far as it got, as in any browser.
      if (outcome == Outcome::Ignore || at == WEBKIT_LOAD_COMMITTED || !address) return;
      // A failure of any address but that of the view's newest navigation answers a load the view has already
      // left: neither the failure page nor the engine's own error page may replace the newer navigation.
      handled = true;
      if (!self->isCurrent(address)) return;
      if (outcome == Outcome::Network)
        self->show(LoadFailureKind::Network, {}, address);
      else
        self->show(LoadFailureKind::Other, describe(error, address, tls), address);
    });
    return handled;
  }

  // The view's address turns to that of a navigation as soon as it is asked for, before the engine starts it, and
  // follows its redirects; when a load fails it falls back to the page shown before (none, at first), which is no
  // navigation of its own.
  static void onAddressChanged(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<LoadWatch*>(data);
    const char* address = webkit_web_view_get_uri(view);
    if (!address || !*address) return;
    self->newest_ = address;
    if (!self->pendingFailure_.empty() && self->pendingFailure_ != address) self->newer_ = address;
  }

 private:
  // The page goes in under the failed address, as the document's own address too, so that a reload tries that
  // address again and the bridge treats the page as any page of that origin.
  void show(LoadFailureKind kind, const std::string& what, const char* address) {
    const std::string page = loadFailurePageHtml(kind, what, address, offlinePage_);
    pendingFailure_ = address;
    newer_.clear();
    webkit_web_view_load_alternate_html(view_, page.c_str(), address, address);
  }

  bool isCurrent(std::string_view address) const { return address == newest_; }

  // The limit belongs to the load that started it: the address it had then is the one it may declare stalled.
  void startTimer() {
    stopTimer();
    timedAddress_ = newest_;
    timer_ = g_timeout_add_seconds(kStalledLoadSeconds, onStalled, this);
  }
  void stopTimer() {
    if (timer_) g_source_remove(std::exchange(timer_, 0));
  }

  static gboolean onStalled(gpointer data) {
    callbackBarrier([data] {
      auto* self = static_cast<LoadWatch*>(data);
      self->timer_ = 0;
      const std::string address = std::exchange(self->timedAddress_, {});
      // Showing the page ends the stalled load; its cancellation is no failure of its own. A navigation asked for
      // since the timer started is left to run.
      if (!address.empty() && self->isCurrent(address))
        self->show(LoadFailureKind::Network, {}, address.c_str());
    });
    return G_SOURCE_REMOVE;
  }

  static void onNetworkChanged(GNetworkMonitor*, gboolean available, gpointer data) {
    callbackBarrier([available, data] {
      auto* self = static_cast<LoadWatch*>(data);
      // Only a failure page still on its own is replaced: a navigation under way since it was shown goes on.
      if (!available || !self->showingFailure_ || webkit_web_view_is_loading(self->view_)) return;
      self->showingFailure_ = false;
      webkit_web_view_load_uri(self->view_, self->startPage_.c_str());
    });
  }

  WebKitWebView* view_;
  std::string startPage_;
  std::string offlinePage_;
  GNetworkMonitor* monitor_ = nullptr;
  gulong monitorHandler_ = 0;
  guint timer_ = 0;
  std::string newest_;        // the address of the newest navigation asked for
  std::string timedAddress_;  // the address whose load the stalled-load timer watches
  std::string pendingFailure_;  // the address of a failure page asked for and not yet shown
  std::string newer_;           // a navigation asked for while that failure page was on its way
  bool showingFailure_ = false;
  GTlsCertificateFlags tlsErrors_{};
};

}  // namespace

void watchLoadFailures(WebKitWebView* view, std::string startPage, std::string offlinePage) {
  auto* watch = new LoadWatch(view, std::move(startPage), std::move(offlinePage));
  g_object_set_data_full(G_OBJECT(view), "quarvel-load-watch", watch,
                         [](gpointer data) { delete static_cast<LoadWatch*>(data); });
  g_signal_connect(view, "notify::uri", G_CALLBACK(LoadWatch::onAddressChanged), watch);
  g_signal_connect(view, "load-changed", G_CALLBACK(LoadWatch::onLoadChanged), watch);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(LoadWatch::onTlsErrors), watch);
  g_signal_connect(view, "load-failed", G_CALLBACK(LoadWatch::onLoadFailed), watch);
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<LoadWatch*>(data)->detach();
                   }),
                   watch);
}

}  // namespace quarvel
