#pragma once
// Failed top-level loads in a Linux web view, told apart in the engine's terms for the page policy
// (host/page_policy.hpp), whose pages say them in words of their own (host/own_pages.hpp); and the "Connecting…"
// state it asks to be drawn.

#include <webkit2/webkit2.h>

#include <string>

#include "host/page_policy.hpp"

namespace quarvel {

/// What the engine's error for a failed load means for the user; `status` is the HTTP status of the answer the
/// engine had for the load (0 for none).
LoadFailureKind classifyLoadError(const GError* error, unsigned status);

/// The problem page's sentence for a failure of kind Other in a load of `address`; `tls` holds the certificate's
/// faults the engine reported for it, if any.
std::string describeLoadError(const GError* error, const char* address, GTlsCertificateFlags tls);

/// Draws "Connecting…" over `widget`: centred on the empty view before its first page, a small label at the bottom
/// when `overPage` (a page the view has shown, which stays while the next one is awaited).
void drawConnecting(GtkWidget* widget, cairo_t* cr, bool overPage);

}  // namespace quarvel
