#include "host/web_process_recovery.hpp"

#include <map>
#include <span>

#include "base/fatal.hpp"

namespace quarvel {

const std::map<std::string_view, std::span<const std::uint8_t>>& hostPages();  // generated: name -> HTML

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

std::string stoppedPageHtml(std::string_view address) {
  const auto it = hostPages().find("stopped.html");
  if (it == hostPages().end()) fatalStop("the stopped page is not built in");
  std::string page(it->second.begin(), it->second.end());
  // The address goes into an attribute: everything that could end or change it is written as a reference.
  std::string escaped;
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
  // A link must not run script: only web addresses are offered again.
  if (!(address.starts_with("https://") || address.starts_with("http://") || address.starts_with("shell:")))
    escaped = "about:blank";
  page.replace(page.find("{address}"), 9, escaped);
  return page;
}

}  // namespace quarvel
