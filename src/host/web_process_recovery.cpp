#include "host/web_process_recovery.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/utf8.hpp"
#include "host/load_failure.hpp"

namespace quarvel {

namespace {

using Action = WebProcessRecovery::Action;
using Kind = Action::Kind;

}  // namespace

WebProcessRecovery::WebProcessRecovery(std::string offlinePage, std::function<std::optional<std::string>()> fullFolder)
    : offlinePage_(std::move(offlinePage)), fullFolder_(std::move(fullFolder)) {}

WebProcessRecovery::Actions WebProcessRecovery::firstPage(std::string_view address) {
  if (firstAddress_.empty()) firstAddress_ = address;
  lastAddress_ = address;
  Actions out;
  // With the disk already full, the storage page, and no page of the service until the user asks for one.
  if (auto folder = fullFolder_ ? fullFolder_() : std::nullopt) {
    deaths_.clear();
    showStorageFullPage(out, std::move(*folder));
    return out;
  }
  out.push_back({.kind = Kind::Load, .address = lastAddress_});
  return out;
}

WebProcessRecovery::Actions WebProcessRecovery::pageLoad(std::string_view address) {
  Actions out;
  if (std::exchange(ownLoadPending_, false)) return out;  // the shell's own page
  if (stopped()) {
    // The user asked for a page. With the disk still full the storage page is shown again instead; otherwise
    // deaths are reloaded again, counted afresh.
    if (auto folder = fullFolder_ ? fullFolder_() : std::nullopt) {
      showStorageFullPage(out, std::move(*folder));
      return out;
    }
    resume(out);
  }
  remember(address);
  return out;
}

WebProcessRecovery::Actions WebProcessRecovery::processGone(ProcessGoneKind kind, std::string_view address,
                                                            Clock::time_point now) {
  Actions out;
  if (kind == ProcessGoneKind::Other) return out;  // nothing of the page was lost
  out.push_back({.kind = Kind::StopTimer});
  reloadPending_ = false;
  // The address the view shows is the one to come back to, unless it shows a page of the shell's own.
  if (!stopped()) remember(address);
  if (lastAddress_.empty()) lastAddress_ = firstAddress_;
  if (kind == ProcessGoneKind::Engine) {
    // The web view is made again from nothing, with the page it showed, or with its first page in place of a page
    // of the shell's own; its deaths are counted afresh.
    out.push_back({.kind = Kind::Recreate, .address = stopped() ? firstAddress_ : lastAddress_});
    deaths_.clear();
    shown_ = Shown::None;
    ownLoadPending_ = false;
    return out;
  }
  while (!deaths_.empty() && now - deaths_.front() > kSpan) deaths_.pop_front();
  deaths_.push_back(now);
  const auto n = static_cast<int>(deaths_.size());
  const auto full = fullFolder_ ? fullFolder_() : std::nullopt;
  // The deaths of a page of the shell's own are counted from when it is shown. Once one has been shown, a death
  // is that page's own process dying: the page is shown again, never the one that failed, and no more than
  // kReloads times within kSpan.
  if (full && shown_ != Shown::StorageFullPage) {
    deaths_.clear();
    showStorageFullPage(out, *full);
  } else if (shown_ == Shown::None) {
    if (n <= kReloads) {
      reloadPending_ = true;
      out.push_back({.kind = Kind::StartTimer, .delay = kFirstDelay * (1 << (n - 1))});
    } else {
      deaths_.clear();
      showStoppedPage(out);
    }
  } else if (n > kReloads) {
    out.push_back({.kind = Kind::LeaveAlone});
  } else if (shown_ == Shown::StorageFullPage) {
    showStorageFullPage(out, full.value_or(storageFolder_));
  } else {
    showStoppedPage(out);
  }
  return out;
}

WebProcessRecovery::Actions WebProcessRecovery::networkChanged(bool available) {
  Actions out;
  // The network coming back may be what the page lacked: the page the shell's own replaced is loaded again,
  // unless the disk is still full.
  if (!available || !stopped() || (fullFolder_ && fullFolder_())) return out;
  resume(out);
  out.push_back({.kind = Kind::Load, .address = lastAddress_});
  return out;
}

WebProcessRecovery::Actions WebProcessRecovery::timerFired() {
  if (!std::exchange(reloadPending_, false)) return {};  // stopped since it was started
  return {{.kind = Kind::Load, .address = lastAddress_}};
}

void WebProcessRecovery::remember(std::string_view address) {
  // A document made from text has no address of its own to come back to.
  if (address.empty() || address == "about:blank" || address.starts_with("data:")) return;
  lastAddress_ = address;
}

void WebProcessRecovery::showStorageFullPage(Actions& out, std::string folder) {
  shown_ = Shown::StorageFullPage;
  ownLoadPending_ = true;
  out.push_back({.kind = Kind::ShowStorageFullPage,
                 .page = storageFullPageHtml(offlinePage_, folder, lastAddress_),
                 .address = lastAddress_,
                 .folder = folder});
  storageFolder_ = std::move(folder);
}

void WebProcessRecovery::showStoppedPage(Actions& out) {
  shown_ = Shown::StoppedPage;
  ownLoadPending_ = true;
  out.push_back({.kind = Kind::ShowStoppedPage, .page = stoppedPageHtml(offlinePage_, lastAddress_),
                 .address = lastAddress_});
}

void WebProcessRecovery::resume(Actions& out) {
  const bool storage = shown_ == Shown::StorageFullPage;
  deaths_.clear();
  shown_ = Shown::None;
  if (storage) out.push_back({.kind = Kind::Resume});
}

}  // namespace quarvel
