#include "host/web_process_recovery.hpp"

namespace quarvel {

WebProcessRecovery::Action WebProcessRecovery::onDeath(Clock::time_point now) {
  while (!deaths_.empty() && now - deaths_.front() > kSpan) deaths_.pop_front();
  deaths_.push_back(now);
  const auto n = static_cast<int>(deaths_.size());
  if (n > kReloads) {
    deaths_.clear();
    return {Action::Kind::ShowStoppedPage};
  }
  return {Action::Kind::Reload, kFirstDelay * (1 << (n - 1))};
}

namespace {

// Replaces the first element `<tag>...</tag>` of the page; the page is kept as it is when it has none.
void replaceElement(std::string& page, std::string_view tag, std::string_view content) {
  const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  const auto start = page.find(open);
  if (start == std::string::npos) return;
  const auto end = page.find(close, start);
  if (end == std::string::npos) return;
  page.replace(start + open.size(), end - start - open.size(), content);
}

}  // namespace

std::string stoppedPageHtml(std::string_view offlinePage, std::string_view address) {
  // The address goes into an attribute: everything that could end or change it is written as a reference. A link
  // must not run script, so only web and local-origin addresses are offered again.
  std::string escaped;
  if (address.starts_with("https://") || address.starts_with("http://") || address.starts_with("shell:")) {
    for (char c : address) {
      switch (c) {
        case '&': escaped += "&amp;"; break;
        case '"': escaped += "&quot;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped.push_back(c);
      }
    }
  } else {
    escaped = "about:blank";
  }
  std::string page(offlinePage);
  replaceElement(page, "h1", "This page stopped working");
  replaceElement(page, "p", "It ended unexpectedly several times. <a href=\"" + escaped + "\">Try again</a>.");
  return page;
}

}  // namespace quarvel
