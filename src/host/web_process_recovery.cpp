#include "host/web_process_recovery.hpp"

#include "host/load_failure.hpp"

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

std::string stoppedPageHtml(std::string_view offlinePage, std::string_view address) {
  return problemPageHtml(offlinePage, "This page stopped working", "It ended unexpectedly several times.", address);
}

}  // namespace quarvel
