#pragma once
// The local content origin: every request to the "shell" scheme is answered from the built-in asset table.

#include <string>
#include <string_view>

#include "app/assets.hpp"
#include "base/url.hpp"
#include "host/scheme.hpp"

namespace quarvel {

/// The Content-Type for a path and its body: the suffix decides for the text formats, then file signatures
/// (non-text formats, then HTML, XML and shell scripts), then fallbacks by suffix, then "text/html".
std::string guessMimeType(std::string_view path, std::string_view body);

/// The origin a web view's first page gives it: "null" for data:, the custom-scheme origin for other non-HTTP
/// schemes (`customScheme(name)` forms it), else scheme, host and any non-default port.
std::string pageOrigin(const Url& firstPage, bool useHttpsScheme, bool subdomainForm);

/// The response to one request of the local content origin, whose internal form starts "shell://localhost".
SchemeResponse serveLocalRequest(const AssetTable& assets, std::string_view pageOrigin, std::string_view url);

}  // namespace quarvel
