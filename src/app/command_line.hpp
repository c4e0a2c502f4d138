#pragma once
// The process command line as the environment record keeps it. Nothing in the program interprets it.

#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

/// Splits a command line by the Windows rules: the program name ends at its closing quote or the first blank;
/// then quotes group, 2n backslashes before a quote give n and toggle quoting, 2n+1 give n and a literal quote,
/// other backslashes are literal, and a quote doubled inside quotes gives a literal quote. An empty line gives
/// `executable` alone.
std::vector<std::string> splitWindowsCommandLine(std::string_view line, std::string_view executable);

}  // namespace quarvel
