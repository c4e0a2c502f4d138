#include "host/load_failure.hpp"

#include <cstdint>
#include <map>
#include <span>

namespace quarvel {

const std::map<std::string_view, std::span<const std::uint8_t>>& hostPageScripts();  // generated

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

// The content of the first element `<tag>...</tag>`, as positions in `page`; npos for both without one.
std::pair<std::size_t, std::size_t> contentOf(const std::string& page, std::string_view tag) {
  // Only a bare tag matches: `<p>` is found, `<p class="x">` is not. The closing tag is searched
  // from the opening one, so an earlier stray one is ignored.
  const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  const auto start = page.find(open);
  if (start == std::string::npos) return {std::string::npos, std::string::npos};
  const auto end = page.find(close, start);
  if (end == std::string::npos) return {std::string::npos, std::string::npos};
  return {start + open.size(), end};
}

// The page stays as it is without such an element.
void replaceContent(std::string& page, std::string_view tag, std::string_view content) {
  const auto [start, end] = contentOf(page, tag);
  if (start != std::string::npos) page.replace(start, end - start, content);
}

// The wait is marked for the page's countdown script.
std::string retryNote(std::chrono::seconds retryIn) {
  if (retryIn.count() <= 0) return {};
  return " Quarvel tries again in <span data-retry-in=\"" + std::to_string(retryIn.count()) + "\">" +
         retryDelayText(retryIn) + "</span>.";
}

// The countdown of a page that tries again by itself, at the end of its body (or of the page, without one).
void addCountdown(std::string& page, std::chrono::seconds retryIn) {
  if (retryIn.count() <= 0) return;
  const auto& script = hostPageScripts().at("retry_countdown.js");
  const std::string element =
      "<script>" + std::string(reinterpret_cast<const char*>(script.data()), script.size()) + "</script>\n";
  const auto end = page.rfind("</body>");
  page.insert(end == std::string::npos ? page.size() : end, element);
}

}  // namespace

std::string retryDelayText(std::chrono::seconds delay) {
  const auto n = delay.count();
  // Minutes are used only when they are exact: 60 gives "1 minute", 120 "2 minutes", but 90 stays
  // "90 seconds".
  if (n >= 60 && n % 60 == 0) return std::to_string(n / 60) + (n == 60 ? " minute" : " minutes");
  return std::to_string(n) + (n == 1 ? " second" : " seconds");
}

std::string problemPageHtml(std::string_view offlinePage, std::string_view heading, std::string_view sentence,
                            std::string_view retryAddress, std::chrono::seconds retryIn) {
  const bool offered = retryAddress.starts_with("https://") || retryAddress.starts_with("http://") ||
                       retryAddress.starts_with("shell:");
  std::string page(offlinePage);
  replaceContent(page, "h1", heading);  // the shell's own text
  std::string text = escapeHtml(sentence) + retryNote(retryIn);
  if (!retryAddress.empty())
    text += " <a href=\"" + (offered ? escapeHtml(retryAddress) : std::string("about:blank")) + "\">Try again</a>.";
  replaceContent(page, "p", text);
  addCountdown(page, retryIn);
  return page;
}

std::string offlinePageHtml(std::string_view offlinePage, std::chrono::seconds retryIn) {
  std::string page(offlinePage);
  const auto [start, end] = contentOf(page, "p");
  if (start != std::string::npos) page.insert(end, retryNote(retryIn));
  addCountdown(page, retryIn);
  return page;
}

}  // namespace quarvel
