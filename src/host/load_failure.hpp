#pragma once
// What a window shows in place of a top-level page that could not be loaded, all in the built-in offline page's
// style: the offline page itself when the system has no network, a page that says the service can't be reached
// when the network is up but the service refused, dropped or never answered the connection, and a page with a
// sentence that says what failed otherwise (an untrusted certificate, a response the engine refused, an address
// the engine will not use). Which page a failure gets, and when the window tries again, is host/page_policy.hpp's.

#include <chrono>
#include <string>
#include <string_view>

namespace quarvel {

/// A page in the offline page's style: `offlinePage` with its heading replaced by `heading` (the shell's own markup)
/// and its sentence by `sentence` (plain text, escaped), a note that the window tries again by itself in `retryIn`
/// when that is not zero, and a "Try again" link to `retryAddress` unless that is empty. The link offers only web
/// and local-origin addresses, never one that would run script.
std::string problemPageHtml(std::string_view offlinePage, std::string_view heading, std::string_view sentence,
                            std::string_view retryAddress, std::chrono::seconds retryIn = {});

/// The built-in offline page, with the note that the window tries again by itself in `retryIn` added to its
/// sentence when that is not zero. Its own "try again" link (the start page) stays.
std::string offlinePageHtml(std::string_view offlinePage, std::chrono::seconds retryIn);

/// "2 seconds", "1 minute": how long until the next try, as the pages say it.
std::string retryDelayText(std::chrono::seconds delay);

}  // namespace quarvel
