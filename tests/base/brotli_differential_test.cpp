// The project's own Brotli decoder against the library, on streams of the library's encoder.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <random>

#include "base/brotli.hpp"
#include "conformance.hpp"

namespace quarvel {
namespace {

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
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
  QUARVEL_NEEDS_CONFORMANCE("brotli");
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
