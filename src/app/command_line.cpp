/*
 * Scans the line once from left to right: first the program name by its own simpler rule, then the
 * arguments, carrying a quote state and a count of pending backslashes from one character to the
 * next.
 */
#include "app/command_line.hpp"

namespace quarvel {

std::vector<std::string> splitWindowsCommandLine(std::string_view s, std::string_view executable) {
  std::vector<std::string> argv;
  if (s.empty()) {
    argv.emplace_back(executable);
    return argv;
  }
  std::size_t i = 0;
  std::string arg;
  // The program name: no escapes at all.
  if (s[0] == '"') {
    ++i;
    while (i < s.size() && s[i] != '"') arg.push_back(s[i++]);
    if (i < s.size()) ++i;
  } else {
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') arg.push_back(s[i++]);
  }
  argv.push_back(std::move(arg));
  arg.clear();
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i >= s.size()) return argv;

  int quotes = 0;  // 0: outside quotes; 1: inside
  // Length of the backslash run just before s[i]. The run is already in `arg` and is trimmed once
  // a quote follows.
  std::size_t backslashes = 0;
  while (i < s.size()) {
    const char c = s[i];
    if ((c == ' ' || c == '\t') && quotes == 0) {
      argv.push_back(std::move(arg));
      arg.clear();
      backslashes = 0;
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
      if (i >= s.size()) return argv;  // trailing blanks start no argument
      continue;
    }
    if (c == '\\') {
      arg.push_back(c);
      ++backslashes;
      ++i;
      continue;
    }
    if (c == '"') {
      if (backslashes % 2 == 0) {
        // Four backslashes before a quote: all 4 are in `arg`, 2 are dropped.
        arg.resize(arg.size() - backslashes / 2);
        ++quotes;
      } else {
        arg.resize(arg.size() - backslashes / 2 - 1);
        arg.push_back('"');
      }
      ++i;
      backslashes = 0;
      // Consecutive quotes: every third one, counting the opening and this one, is a literal quote.
      while (i < s.size() && s[i] == '"') {
        if (++quotes == 3) {
          arg.push_back('"');
          quotes = 0;
        }
        ++i;
      }
      // Two means opened and closed again, so blanks separate once more.
      if (quotes == 2) quotes = 0;
      continue;
    }
    arg.push_back(c);
    backslashes = 0;
    ++i;
  }
  // An unclosed quote ends here, its blanks kept in the last argument.
  argv.push_back(std::move(arg));
  return argv;
}

}  // namespace quarvel
