#include "host/load_failure.hpp"

namespace quarvel {
namespace {

// Text and attribute values alike: everything that could end or change them is written as a reference.
std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The content of the first element `<tag>...</tag>`; the page stays as it is without one.
void replaceContent(std::string& page, std::string_view tag, std::string_view content) {
  const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  const auto start = page.find(open);
  if (start == std::string::npos) return;
  const auto end = page.find(close, start);
  if (end == std::string::npos) return;
  page.replace(start + open.size(), end - start - open.size(), content);
}

}  // namespace

std::string problemPageHtml(std::string_view offlinePage, std::string_view heading, std::string_view sentence,
                            std::string_view retryAddress) {
  const bool offered = retryAddress.starts_with("https://") || retryAddress.starts_with("http://") ||
                       retryAddress.starts_with("shell:");
  std::string page(offlinePage);
  replaceContent(page, "h1", heading);  // the shell's own text
  replaceContent(page, "p", escapeHtml(sentence) + " <a href=\"" +
                                (offered ? escapeHtml(retryAddress) : std::string("about:blank")) + "\">Try again</a>.");
  return page;
}

std::string loadFailurePageHtml(LoadFailureKind kind, std::string_view what, std::string_view address,
                                std::string_view offlinePage) {
  if (kind == LoadFailureKind::Network) return std::string(offlinePage);
  return problemPageHtml(offlinePage, "Quarvel can't open this page",
                         what.empty() ? std::string_view("The page could not be loaded.") : what, address);
}

}  // namespace quarvel
