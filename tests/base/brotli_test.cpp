#include "base/brotli.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "conformance.hpp"

namespace quarvel {
namespace {

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

using Decode = std::optional<std::string> (*)(std::span<const std::uint8_t>, std::size_t);

// Streams up to kSmallStream bytes are cut at every byte, larger ones at kLargeStreamCuts points spread over them.
// Under the address sanitizer every allocation and release the library makes is traced with a full unwind through a
// library built without frame pointers, which makes each decode slow: there fewer points are cut, still spread over
// every stream.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSmallStream = 64, kLargeStreamCuts = 16;
#else
constexpr std::size_t kSmallStream = 4096, kLargeStreamCuts = 512;
#endif

// The library decoder and the project's own one answer the same tests.
class BrotliDecoders : public ::testing::TestWithParam<Decode> {};
INSTANTIATE_TEST_SUITE_P(Both, BrotliDecoders, ::testing::Values(&brotliDecode, &brotliDecodeStandalone),
                         [](const auto& info) { return info.index == 0 ? "Library" : "Standalone"; });

// Every vector decodes to its original; every proper prefix of it decodes to nothing.
TEST_P(BrotliDecoders, ConformanceVectors) {
  QUARVEL_NEEDS_CONFORMANCE("brotli");
  const Decode decode = GetParam();
  const auto manifest = parseJson(testing::readConformanceFile("brotli/manifest.json"));
  ASSERT_TRUE(manifest.ok()) << manifest.error().message;
  std::size_t total = 0, passed = 0;
  for (const Json& v : *manifest) {
    ++total;
    const auto name = v.at("compressed").get<std::string>();
    const std::string compressed = testing::readConformanceFile("brotli/" + name);
    const std::string original = testing::readConformanceFile("brotli/" + v.at("original").get<std::string>());
    const auto decoded = decode(bytes(compressed), compressed.size());
    bool ok = decoded && *decoded == original;
    EXPECT_TRUE(ok) << name;
    // Truncations: all of them for small streams, a spread of cut points for large ones.
    const std::size_t step = compressed.size() > kSmallStream ? compressed.size() / kLargeStreamCuts : 1;
    for (std::size_t cut = 0; cut < compressed.size(); cut += step) {
      const bool none = !decode(bytes(compressed).first(cut), cut).has_value();
      EXPECT_TRUE(none) << name << " cut at " << cut;
      ok = ok && none;
    }
    if (ok) ++passed;
  }
  testing::reportConformance(decode == &brotliDecode ? "brotli" : "brotli (own decoder)", passed, total);
  EXPECT_EQ(total, 36u);
}

TEST_P(BrotliDecoders, TrailingBytesAndGarbageAreRejected) {
  QUARVEL_NEEDS_CONFORMANCE("brotli");
  const Decode decode = GetParam();
  const std::string empty = testing::readConformanceFile("brotli/empty.compressed");
  ASSERT_TRUE(decode(bytes(empty), 0).has_value());
  EXPECT_FALSE(decode(bytes(empty + "x"), 0).has_value());
  EXPECT_FALSE(decode(bytes(std::string("\xFF\xFF\xFF\xFF", 4)), 4).has_value());
}

}  // namespace
}  // namespace quarvel
