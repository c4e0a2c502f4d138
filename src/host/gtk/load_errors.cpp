#include "host/gtk/load_errors.hpp"

#include <string>
#include <utility>

#include "host/own_pages.hpp"

namespace quarvel {

// What an engine error means for the user. Errors of GIO and the engine's own domains, as GIO's GIOErrorEnum,
// GResolverError and GTlsError and WebKitGTK's WebKitNetworkError, WebKitPolicyError and WebKitPluginError document
// them. `status` is the HTTP status of the answer the engine had for the load, if it had one (0).
LoadFailureKind classifyLoadError(const GError* e, unsigned status) {
  if (e->domain == G_RESOLVER_ERROR) return LoadFailureKind::NotFound;
  if (e->domain == G_IO_ERROR) {
    switch (e->code) {
      // The engine's network part cancels a load itself when its own time for the TLS handshake runs out, with
      // nothing said by the server: a load the shell or the user cancels is reported as WebKitNetworkError's.
      case G_IO_ERROR_CANCELLED: return LoadFailureKind::TimedOut;
      case G_IO_ERROR_CONNECTION_REFUSED: return LoadFailureKind::Refused;
      case G_IO_ERROR_CONNECTION_CLOSED:  // also a reset connection
      case G_IO_ERROR_PARTIAL_INPUT:      // the connection ended before a response
        return LoadFailureKind::Closed;
      case G_IO_ERROR_HOST_NOT_FOUND: return LoadFailureKind::NotFound;
      case G_IO_ERROR_TIMED_OUT: return LoadFailureKind::TimedOut;
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_PROXY_FAILED:
        return LoadFailureKind::Unreachable;
      default: return LoadFailureKind::Other;
    }
  }
  // A connection reset or closed during the handshake is reported as a peer that does not speak TLS, or one that
  // ended it early: the server dropped the connection, its certificate was never seen.
  if (e->domain == G_TLS_ERROR && (e->code == G_TLS_ERROR_NOT_TLS || e->code == G_TLS_ERROR_EOF))
    return LoadFailureKind::Closed;
  if (e->domain == WEBKIT_NETWORK_ERROR)
    return e->code == WEBKIT_NETWORK_ERROR_CANCELLED   ? LoadFailureKind::Cancelled
           : e->code == WEBKIT_NETWORK_ERROR_TRANSPORT ? LoadFailureKind::Unreachable
                                                       : LoadFailureKind::Other;
  if (e->domain == WEBKIT_POLICY_ERROR) {
    switch (e->code) {
      // The answer was not shown: turned into a download, or one the view has nothing to show for (204, 205).
      case WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE:
        return status == 204 || status == 205 ? LoadFailureKind::Empty : LoadFailureKind::Interrupted;
      // A port kept for other services, or a redirect to a document made from text (the engine gives the same
      // error for both).
      case WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT: return LoadFailureKind::UnusableAddress;
      default: return LoadFailureKind::Other;
    }
  }
  if (e->domain == WEBKIT_PLUGIN_ERROR && e->code == WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)
    return LoadFailureKind::Interrupted;
  // The engine's own error of a load its network process dropped as it died ("WebKit encountered an internal
  // error"), in a domain of its own that WebKitGTK does not name: the engine starts the process again, and the
  // load can be tried again.
  if (g_quark_to_string(e->domain) == std::string_view("WebKitErrorDomain")) return LoadFailureKind::Unreachable;
  return LoadFailureKind::Other;
}

namespace {

std::string hostOf(const char* address) {
  std::string host;
  if (GUri* uri = g_uri_parse(address, G_URI_FLAGS_NONE, nullptr)) {
    if (const char* h = g_uri_get_host(uri)) host = h;
    g_uri_unref(uri);
  }
  return host.empty() ? std::string("the server") : host;
}

}  // namespace

std::string describeLoadError(const GError* e, const char* address, GTlsCertificateFlags tls) {
  const std::string host = hostOf(address);
  // Only a certificate refused is one: other errors of TLS are the connection's (classifyLoadError's Closed).
  if (!(e->domain == G_TLS_ERROR && e->code == G_TLS_ERROR_BAD_CERTIFICATE) && !tls)
    return loadFailedSentence(host, e->message ? e->message : "");
  // GTlsCertificateFlags, as GIO documents them, in the shell's own terms.
  static constexpr std::pair<GTlsCertificateFlags, CertificateFault> kFaults[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, kUnknownAuthority}, {G_TLS_CERTIFICATE_BAD_IDENTITY, kOtherSite},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, kNotYetValid},   {G_TLS_CERTIFICATE_EXPIRED, kExpired},
      {G_TLS_CERTIFICATE_REVOKED, kRevoked},             {G_TLS_CERTIFICATE_INSECURE, kInsecure},
  };
  unsigned faults = 0;
  for (const auto& [flag, fault] : kFaults)
    if (tls & flag) faults |= fault;
  return insecureConnectionSentence(host, faults);
}

void drawConnecting(GtkWidget* widget, cairo_t* cr, bool overPage) {
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, std::string(kConnectingText).c_str());
  PangoFontDescription* font = pango_font_description_from_string("sans 15px");
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  int textWidth = 0, textHeight = 0;
  pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
  const double width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
  double x = (width - textWidth) / 2, y = (height - textHeight) / 2;
  if (overPage) {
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

}  // namespace quarvel
