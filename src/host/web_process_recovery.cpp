#include "host/web_process_recovery.hpp"

#include <filesystem>
#include <system_error>

#include "base/utf8.hpp"
#include "host/load_failure.hpp"

namespace quarvel {

WebProcessRecovery::Action WebProcessRecovery::onDeath(Clock::time_point now, bool storageFull) {
  while (!deaths_.empty() && now - deaths_.front() > kSpan) deaths_.pop_front();
  deaths_.push_back(now);
  const auto n = static_cast<int>(deaths_.size());
  // The deaths of a page of the shell's own are counted from when it is shown.
  if (storageFull && shown_ != Shown::StorageFullPage) {
    deaths_.clear();
    shown_ = Shown::StorageFullPage;
    return {Action::Kind::ShowStorageFullPage};
  }
  if (shown_ == Shown::None) {
    if (n <= kReloads) return {Action::Kind::Reload, kFirstDelay * (1 << (n - 1))};
    deaths_.clear();
    shown_ = Shown::StoppedPage;
    return {Action::Kind::ShowStoppedPage};
  }
  if (n > kReloads) return {Action::Kind::Nothing};
  return {shown_ == Shown::StorageFullPage ? Action::Kind::ShowStorageFullPage : Action::Kind::ShowStoppedPage};
}

void WebProcessRecovery::showedStorageFullPage() {
  deaths_.clear();
  shown_ = Shown::StorageFullPage;
}

void WebProcessRecovery::reset() {
  deaths_.clear();
  shown_ = Shown::None;
}

std::optional<std::string> folderWithoutRoom(std::initializer_list<std::string_view> folders) {
  for (std::string_view folder : folders) {
    if (folder.empty()) continue;
    std::filesystem::path at = pathFromUtf8(folder);
    std::error_code ec;
    while (!std::filesystem::exists(at, ec) && at.has_relative_path()) at = at.parent_path();
    const auto space = std::filesystem::space(at, ec);
    if (!ec && space.available < kMinimumFreeBytes) return std::string(folder);
  }
  return std::nullopt;
}

std::string stoppedPageHtml(std::string_view offlinePage, std::string_view address) {
  return problemPageHtml(offlinePage, "This page stopped working", "It ended unexpectedly several times.", address);
}

std::string storageFullPageHtml(std::string_view offlinePage, std::string_view folder, std::string_view address) {
  return problemPageHtml(offlinePage, "The disk is full",
                         "Quarvel keeps its data in " + std::string(folder) +
                             ", and the disk that holds it has no room left. Free some space on it.",
                         address);
}

}  // namespace quarvel
