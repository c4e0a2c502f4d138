#include "base/brotli.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <random>

#include "base/json.hpp"
#include "conformance.hpp"

namespace quarvel {
namespace {

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

using Decode = std::optional<std::string> (*)(std::span<const std::uint8_t>, std::size_t);

// The library decoder and the project's own one answer the same tests.
class BrotliDecoders : public ::testing::TestWithParam<Decode> {};
INSTANTIATE_TEST_SUITE_P(Both, BrotliDecoders, ::testing::Values(&brotliDecode, &brotliDecodeStandalone),
                         [](const auto& info) { return info.index == 0 ? "Library" : "Standalone"; });

// Every vector decodes to its original; every proper prefix of it decodes to nothing.
TEST_P(BrotliDecoders, ConformanceVectors) {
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
    const std::size_t step = compressed.size() > 4096 ? compressed.size() / 512 : 1;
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
  const Decode decode = GetParam();
  const std::string empty = testing::readConformanceFile("brotli/empty.compressed");
  ASSERT_TRUE(decode(bytes(empty), 0).has_value());
  EXPECT_FALSE(decode(bytes(empty + "x"), 0).has_value());
  EXPECT_FALSE(decode(bytes(std::string("\xFF\xFF\xFF\xFF", 4)), 4).has_value());
}

std::string encode(const std::string& input, int quality, int window, BrotliEncoderMode mode) {
  std::string out(BrotliEncoderMaxCompressedSize(input.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(quality, window, mode, input.size(),
                                    reinterpret_cast<const std::uint8_t*>(input.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Inputs that reach every part of the format: English text (dictionary words and their transforms), UTF-8,
// repetitive and random bytes, through every quality, small and large windows and every encoder mode; then
// corrupted copies of the streams, on which both decoders must agree byte for byte or both refuse.
TEST(BrotliStandalone, AgreesWithTheLibrary) {
  std::mt19937 rng(7);
  const std::string text = testing::readConformanceFile("brotli/alice29.txt").substr(0, 60000);
  std::string utf8, random, runs;
  for (int i = 0; i < 4000; ++i) utf8 += i % 7 ? "\xc3\xa9t\xc3\xa9 " : "\xe2\x82\xac\xf0\x9f\x98\x80 The ";
  for (int i = 0; i < 20000; ++i) random.push_back(static_cast<char>(rng()));
  for (int i = 0; i < 300; ++i) runs += std::string(rng() % 200, static_cast<char>('a' + rng() % 3));
  const std::string inputs[] = {text, utf8, random, runs, text.substr(0, 300) + random.substr(0, 300) + utf8};
  int streams = 0, corrupted = 0;
  for (const std::string& input : inputs)
    for (int quality : {0, 1, 2, 5, 9, 11})
      for (int window : {10, 16, 22})
        for (BrotliEncoderMode mode : {BROTLI_MODE_GENERIC, BROTLI_MODE_TEXT, BROTLI_MODE_FONT}) {
          const std::string stream = encode(input, quality, window, mode);
          const auto own = brotliDecodeStandalone(bytes(stream), 16);
          ASSERT_TRUE(own) << "quality " << quality << " window " << window << " mode " << mode;
          ASSERT_EQ(*own, input);
          ++streams;
          for (int k = 0; k < 6; ++k) {
            std::string bad = stream;
            bad[rng() % bad.size()] ^= static_cast<char>(1 << (rng() % 8));
            const auto a = brotliDecode(bytes(bad), 16), b = brotliDecodeStandalone(bytes(bad), 16);
            ASSERT_EQ(a.has_value(), b.has_value()) << "corrupted stream " << k << " quality " << quality;
            if (a) {
              ASSERT_EQ(*a, *b);
            }
            ++corrupted;
          }
        }
  EXPECT_EQ(streams, 5 * 6 * 3 * 3);
  EXPECT_EQ(corrupted, streams * 6);
}

}  // namespace
}  // namespace quarvel
