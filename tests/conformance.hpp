#pragma once
// Access to the shared conformance data, read in place.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace quarvel::testing {

inline std::filesystem::path conformancePath(const std::string& relative) {
  return std::filesystem::path(QUARVEL_CONFORMANCE_DIR) / relative;
}

/// The whole file as bytes; fails the calling test when the file is missing.
inline std::string readConformanceFile(const std::string& relative) {
  const auto path = conformancePath(relative);
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing conformance file " << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// The one summary line every conformance suite prints.
inline void reportConformance(const std::string& suite, std::size_t passed, std::size_t total) {
  std::printf("conformance %s: %zu/%zu passed\n", suite.c_str(), passed, total);
  std::fflush(stdout);
}

}  // namespace quarvel::testing
