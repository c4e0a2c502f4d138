#pragma once
// Access to the shared conformance data, read in place.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

/// Skips the calling test, naming the folder, when the conformance data folder it reads (e.g. "url") is missing:
/// a checkout without the shared data builds and runs, and the suites that need it are reported as skipped.
#define QUARVEL_NEEDS_CONFORMANCE(folder)                                                              \
  do {                                                                                                   \
    if (const auto missing_ = ::quarvel::testing::missingConformanceFolder(folder); !missing_.empty()) { \
      GTEST_SKIP() << "conformance data folder missing: " << missing_.string();                          \
    }                                                                                                    \
  } while (false)

namespace quarvel::testing {

inline std::filesystem::path conformancePath(const std::string& relative) {
  return std::filesystem::path(QUARVEL_CONFORMANCE_DIR) / relative;
}

/// The path of a conformance data folder (e.g. "url") when it is missing; empty when it is there.
inline std::filesystem::path missingConformanceFolder(const std::string& folder) {
  const auto path = conformancePath(folder);
  return std::filesystem::is_directory(path) ? std::filesystem::path() : path;
}

/// The whole file as bytes; fails the calling test when the file is missing.
inline std::string readConformanceFile(const std::string& relative) {
  const auto path = conformancePath(relative);
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing conformance file " << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Rewrites "\uXXXX" escapes of unpaired UTF-16 surrogates in a JSON text as "\uFFFD". The test data come from
/// JavaScript, where such a string reaches a URL API as a scalar value string with U+FFFD in its place.
inline std::string replaceLoneSurrogateEscapes(const std::string& text) {
  auto hexAt = [&](std::size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::stoi(text.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    if (text[i + 1] != 'u') {
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    const int unit = hexAt(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int low = hexAt(i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
        continue;
      }
      out += "\\uFFFD";
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
    } else {
      out.append(text, i, 6);
    }
    i += 6;
  }
  return out;
}

/// The one summary line every conformance suite prints.
inline void reportConformance(const std::string& suite, std::size_t passed, std::size_t total) {
  std::printf("conformance %s: %zu/%zu passed\n", suite.c_str(), passed, total);
  std::fflush(stdout);
}

}  // namespace quarvel::testing
