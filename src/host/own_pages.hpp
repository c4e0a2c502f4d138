#pragma once
// Every page of the shell's own and every word on it, all in the built-in offline page's style: the offline page
// itself (with a note of when the window tries again) when the system has no network, a page that says the service
// can't be reached when the network is up but the service refused, dropped or never answered the connection, a
// page with a sentence that says what failed otherwise (an untrusted certificate, a response the engine refused,
// an address the engine will not use), the stopped page and the storage page; and the check of the disk that
// decides the storage page. Which page is shown, and when, is host/page_policy.hpp's; a backend only tells the
// engine's errors apart.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel {

/// A page in the offline page's style: `offlinePage` with its heading replaced by `heading` (the shell's own markup)
/// and its sentence by `sentence` (plain text, escaped), a note that the window tries again by itself in `retryIn`
/// when that is not zero (counted down by a small script of the page's own), and a "Try again" link to `retryAddress` unless that is empty. The link offers only web
/// and local-origin addresses, never one that would run script.
std::string problemPageHtml(std::string_view offlinePage, std::string_view heading, std::string_view sentence,
                            std::string_view retryAddress, std::chrono::seconds retryIn = {});

/// The built-in offline page, with the note that the window tries again by itself in `retryIn` added to its
/// sentence when that is not zero. Its own "try again" link (the start page) stays.
std::string offlinePageHtml(std::string_view offlinePage, std::chrono::seconds retryIn);

/// "2 seconds", "1 minute": how long until the next try, as the pages say it.
std::string retryDelayText(std::chrono::seconds delay);

/// Why a top-level load of the service's pages got a failure page.
enum class FailureCause : std::uint8_t {
  Refused,         // the server refused the connection
  Closed,          // it closed or reset the connection before it answered
  NotFound,        // its name could not be resolved
  Unreachable,     // any other way of not reaching it
  Stalled,         // it took the connection and said nothing for too long
  Stopped,         // the load was stopped (Esc) before anything was shown
  Empty,           // the answer had nothing in it (204, an empty body)
  Download,        // the answer was a file to download in place of a page
  Other,           // anything else, in the engine's sentence
  UnusableAddress, // an address the engine will not use at all (or a redirect to one)
};

/// Whether the server was never reached: such a failure is tried again by itself.
bool unreached(FailureCause cause);

/// The failure page for a load of `address`: the offline page when the server was not reached and the network is
/// down, the service page when it was not reached, the problem page with `what` (or a sentence of its own when that
/// is empty) otherwise; `retryIn` as problemPageHtml's. `redirectedTo` is the address an UnusableAddress load was
/// sent on to by `address`'s server, when it was.
std::string failurePageHtml(std::string_view offlinePage, FailureCause cause, std::string_view address,
                            std::string_view what, bool networkUp, std::chrono::seconds retryIn,
                            std::string_view redirectedTo = {});

/// The stopped page for a web view that was showing `address`, in the offline page's own style: `offlinePage` with its
/// heading and text replaced. Its "Try again" link loads that address again.
std::string stoppedPageHtml(std::string_view offlinePage, std::string_view address);

/// The page that says the disk holding `folder` is full, in the offline page's style; "Try again" loads `address`.
std::string storageFullPageHtml(std::string_view offlinePage, std::string_view folder, std::string_view address);

/// What can be wrong with a server's certificate, as the problem page names it; a set of them is an or of bits.
enum CertificateFault : std::uint8_t {
  kUnknownAuthority = 1 << 0,
  kOtherSite = 1 << 1,
  kNotYetValid = 1 << 2,
  kExpired = 1 << 3,
  kRevoked = 1 << 4,
  kInsecure = 1 << 5,
};

/// The problem page's sentence for a connection to `host` whose certificate has `faults` (none known: it could not
/// be checked).
std::string insecureConnectionSentence(std::string_view host, unsigned faults);

/// The problem page's sentence for any other failed load from `host`, with the engine's own message (its final
/// stops taken off) when it gives one.
std::string loadFailedSentence(std::string_view host, std::string_view message);

/// The script that gives the page shown a readable default style if it has no colours of its own.
std::string_view readablePageScript();

/// What the window says over a load that has shown nothing for a while.
inline constexpr std::string_view kConnectingText = "Connecting…";

/// Less free space than this on the disk of a folder the engine writes to counts as a full disk: a margin for the
/// engine's stores and the graphics driver's shader cache, which grow as pages are shown. The driver's cache is a
/// file mapped into the web process, which dies when a page of it cannot be backed.
inline constexpr std::uint64_t kMinimumFreeBytes = 16 * 1024 * 1024;

/// The first of `folders` whose disk has less than kMinimumFreeBytes free (a folder that does not exist yet is
/// judged by the nearest one above it that does); nothing when all have room or none can be asked.
std::optional<std::string> folderWithoutRoom(std::initializer_list<std::string_view> folders);

}  // namespace quarvel
