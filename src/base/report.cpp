/*
 * Joins text and line break in memory, then writes and flushes them together.
 */
#include "base/report.hpp"

#include <cstdio>
#include <string>

namespace quarvel {

void report(std::string_view line) {
  std::string text;
  // The extra byte is for the break.
  text.reserve(line.size() + 1);
  text.append(line).push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace quarvel
