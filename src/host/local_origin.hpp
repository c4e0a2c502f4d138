#pragma once
// The local content origin: every request to the "shell" scheme is answered from the built-in asset table.

#include <string>
#include <string_view>
#include <vector>

#include "app/assets.hpp"
#include "backend/backend.hpp"
#include "base/url.hpp"

namespace quarvel {

/// The Content-Type for a path and its body: the suffix decides for the text formats, then file signatures
/// (non-text formats, then HTML, XML and shell scripts), then fallbacks by suffix, then "text/html".
std::string guessMimeType(std::string_view path, std::string_view body);

/// The origin a web view's first page gives it: "null" for data:, the custom-scheme origin for other non-HTTP
/// schemes (`customScheme(name)` forms it), else scheme, host and any non-default port.
std::string pageOrigin(const Url& firstPage, bool useHttpsScheme, bool subdomainForm);

/// Custom-scheme addresses in the subdomain form: the web view's "http://N.localhost/x" (or "https://") becomes the
/// internal "N://localhost/x" — every occurrence, for each scheme named.
std::string toInternalForm(std::string_view address, const std::vector<std::string>& schemes);

/// A response's headers as the engine takes them in that form: one "name: value\n" line each, names in lower case,
/// headers whose value is not text left out.
std::string responseHeaderLines(const SchemeResponse& response);

/// The response to one request of the local content origin, whose internal form starts "shell://localhost".
SchemeResponse serveLocalRequest(const AssetTable& assets, std::string_view pageOrigin, std::string_view url);

}  // namespace quarvel
