/*
 * Builds complete HTML strings by copying the built-in offline page and rewriting its first h1 and
 * p elements. A failed load enters at failurePageHtml, which picks offlinePageHtml or
 * problemPageHtml from the cause and the network state; the stopped and storage pages go through
 * problemPageHtml too. A positive retry delay adds both a note to the text and a countdown script
 * to the body. No state is kept between calls, and folderWithoutRoom alone asks the file system.
 */
#include "host/own_pages.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <system_error>
#include <vector>

#include "base/url.hpp"
#include "base/utf8.hpp"

namespace quarvel {

const std::map<std::string_view, std::span<const std::uint8_t>>& hostPageScripts();  // generated

namespace {

// Text and attribute values alike: everything that could end or change them is written as a reference.
std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the ampersand of a reference just written is not escaped again.
  // Bytes of multi-byte UTF-8 characters match no case and are copied as they are.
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
  // Matches a bare opening tag only: an h1 or p with attributes is passed over, and its content
  // would stay unreplaced.
  const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  const auto start = page.find(open);
  if (start == std::string::npos) return {std::string::npos, std::string::npos};
  const auto end = page.find(close, start);
  if (end == std::string::npos) return {std::string::npos, std::string::npos};
  // The range leaves out both tags: an h1 holding "Hi" at the very start of the page gives 4 and
  // 6.
  return {start + open.size(), end};
}

// The page stays as it is without such an element.
void replaceContent(std::string& page, std::string_view tag, std::string_view content) {
  const auto [start, end] = contentOf(page, tag);
  if (start != std::string::npos) page.replace(start, end - start, content);
}

// The server as the pages name it: its host, or its host and port when a port is given.
std::string serverOf(std::string_view address, bool withPort) {
  auto url = Url::parse(address);
  if (!url || !url->hasHost()) return "the server";
  return std::string(withPort ? url->hostAndPort() : url->hostname());
}

// The wait is marked for the page's countdown script.
std::string retryNote(std::chrono::seconds retryIn) {
  if (retryIn.count() <= 0) return {};
  return " Quarvel tries again in <span data-retry-in=\"" + std::to_string(retryIn.count()) + "\">" +
         retryDelayText(retryIn) + "</span>.";
}

// One of the scripts built into the program for the shell's own pages.
std::string_view hostPageScript(std::string_view name) {
  // A name missing from the table makes at() throw std::out_of_range, so names used here must
  // match the generated entries exactly.
  const auto& script = hostPageScripts().at(name);
  return {reinterpret_cast<const char*>(script.data()), script.size()};
}

// The countdown of a page that tries again by itself, at the end of its body (or of the page, without one).
void addCountdown(std::string& page, std::chrono::seconds retryIn) {
  if (retryIn.count() <= 0) return;
  const std::string element = "<script>" + std::string(hostPageScript("retry_countdown.js")) + "</script>\n";
  // Placed last in the body so that the span with the wait is already parsed when the script runs.
  const auto end = page.rfind("</body>");
  page.insert(end == std::string::npos ? page.size() : end, element);
}

}  // namespace

std::string retryDelayText(std::chrono::seconds delay) {
  const auto n = delay.count();
  // Only whole minutes are said as minutes: 120 gives "2 minutes", while 90 stays "90 seconds".
  if (n >= 60 && n % 60 == 0) return std::to_string(n / 60) + (n == 60 ? " minute" : " minutes");
  return std::to_string(n) + (n == 1 ? " second" : " seconds");
}

std::string problemPageHtml(std::string_view offlinePage, std::string_view heading, std::string_view sentence,
                            std::string_view retryAddress, std::chrono::seconds retryIn) {
  // The prefixes are compared exactly, case included. An address that starts otherwise, such as
  // one with javascript:, still gets a link, but to about:blank.
  const bool offered = retryAddress.starts_with("https://") || retryAddress.starts_with("http://") ||
                       retryAddress.starts_with("shell:");
  std::string page(offlinePage);
  replaceContent(page, "h1", heading);  // the shell's own text
  // Only the sentence is escaped, before the note and the link are joined to it: those are markup
  // and must reach the page intact.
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
  // Inserted at the end of the content, so the page's own wording stays; for a zero delay the note
  // is empty and nothing changes.
  if (start != std::string::npos) page.insert(end, retryNote(retryIn));
  addCountdown(page, retryIn);
  return page;
}

std::string_view readablePageScript() { return hostPageScript("readable_page.js"); }

// The same five causes leave the switch in failurePageHtml by a break, so a cause added here needs
// a sentence there.
bool unreached(FailureCause cause) {
  return cause == FailureCause::Refused || cause == FailureCause::Closed || cause == FailureCause::NotFound ||
         cause == FailureCause::Unreachable || cause == FailureCause::Stalled;
}

std::string failurePageHtml(std::string_view offlinePage, FailureCause cause, std::string_view address,
                            std::string_view what, bool networkUp, std::chrono::seconds retryIn,
                            std::string_view redirectedTo) {
  // With the network down, the five causes share one page. A cause such as Empty keeps its own
  // page even then, because the server did answer.
  if (unreached(cause) && !networkUp) return offlinePageHtml(offlinePage, retryIn);
  const std::string server = serverOf(address, false);
  std::string sentence;
  switch (cause) {
    case FailureCause::Refused: sentence = server + " refused the connection."; break;
    case FailureCause::Closed: sentence = server + " closed the connection without answering."; break;
    case FailureCause::NotFound: sentence = "The address of " + server + " could not be found."; break;
    case FailureCause::Stalled: sentence = server + " did not answer."; break;
    case FailureCause::Unreachable: sentence = "The connection to " + server + " failed."; break;
    case FailureCause::UnusableAddress:
      if (!redirectedTo.empty()) {
        auto target = Url::parse(redirectedTo);
        // A web target is named with its port, as that explains the refusal; for any other target
        // the sentence leaves it unnamed.
        const bool port = target && target->hasHost() && (target->scheme() == "http" || target->scheme() == "https");
        // The link leads to the address first asked for, not to the target, so a retry lets the
        // server choose its redirect anew.
        return problemPageHtml(offlinePage, "Quarvel can't open this page",
                               port ? server + " sent Quarvel on to " + serverOf(redirectedTo, true) +
                                          ", where pages can't be loaded: that port is kept for other services."
                                    : server + " sent Quarvel on to an address it does not open.",
                               address, retryIn);
      }
      // No "Try again": the engine drops a page's link to such an address without a word.
      return problemPageHtml(offlinePage, "Quarvel can't open this page",
                             "Pages can't be loaded from " + serverOf(address, true) +
                                 ": that port is kept for other services.",
                             {});
    case FailureCause::Stopped:
    case FailureCause::Empty:
    case FailureCause::Download:
      return problemPageHtml(offlinePage, "Quarvel can't open this page",
                             cause == FailureCause::Stopped ? "Loading the page from " + server + " was stopped."
                             : cause == FailureCause::Empty ? server + " sent an empty page."
                                                            : server + " sent a file to download in place of a page.",
                             address, retryIn);
    case FailureCause::Other:
      // No delay is passed on, so this page has the link but neither note nor countdown, whatever
      // retryIn holds.
      return problemPageHtml(offlinePage, "Quarvel can't open this page",
                             what.empty() ? std::string_view("The page could not be loaded.") : what, address);
  }
  return problemPageHtml(offlinePage, "The Quarvel service can't be reached right now", sentence, address, retryIn);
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

std::string insecureConnectionSentence(std::string_view host, unsigned faults) {
  static constexpr std::pair<CertificateFault, const char*> kReasons[] = {
      {kUnknownAuthority, "is not from an authority this system trusts"},
      {kOtherSite, "is for another site"},
      {kNotYetValid, "is not valid yet"},
      {kExpired, "has expired"},
      {kRevoked, "has been revoked"},
      {kInsecure, "is not secure enough"},
  };
  std::vector<const char*> reasons;
  // Reasons come out in table order. Bits outside the table are ignored, so a value made only of
  // those ends as "could not be checked".
  for (const auto& [fault, reason] : kReasons)
    if (faults & fault) reasons.push_back(reason);
  if (reasons.empty()) reasons.push_back("could not be checked");
  std::string text = "The connection to " + std::string(host) + " is not secure: its certificate ";
  // Faults of 10, kOtherSite with kExpired, read "is for another site and has expired"; with
  // kUnknownAuthority as well, its reason comes first, followed by a comma.
  for (std::size_t i = 0; i < reasons.size(); ++i)
    text += std::string(i == 0 ? "" : i + 1 == reasons.size() ? " and " : ", ") + reasons[i];
  return text + ".";
}

std::string loadFailedSentence(std::string_view host, std::string_view message) {
  while (!message.empty() && (message.back() == '.' || message.back() == ' ')) message.remove_suffix(1);
  // The message has lost its final stops and spaces, so the sentence ends in a single one. A
  // message of nothing but stops is empty by now and loses its colon too.
  return "Loading the page from " + std::string(host) + " failed" +
         (message.empty() ? "" : ": " + std::string(message)) + ".";
}

std::optional<std::string> folderWithoutRoom(std::initializer_list<std::string_view> folders) {
  for (std::string_view folder : folders) {
    if (folder.empty()) continue;
    // The climb to an existing parent is needed because free space can't be asked of a missing
    // path; it ends at the latest when no relative part is left.
    std::filesystem::path at = pathFromUtf8(folder);
    std::error_code ec;
    while (!std::filesystem::exists(at, ec) && at.has_relative_path()) at = at.parent_path();
    const auto space = std::filesystem::space(at, ec);
    // Exactly 16 MiB free still counts as room. A failed query passes over the folder, and the
    // answer is the folder as the caller named it, not the parent that was measured.
    if (!ec && space.available < kMinimumFreeBytes) return std::string(folder);
  }
  return std::nullopt;
}

}  // namespace quarvel
