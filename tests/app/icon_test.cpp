#include "app/icon.hpp"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

// 2 x 2 pixels, blue-green-red-alpha.
std::vector<std::uint8_t> bgra(std::initializer_list<std::array<std::uint8_t, 4>> px) {
  std::vector<std::uint8_t> out;
  for (const auto& p : px) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Icon, SwapsBlueAndRedAndKeepsAlpha) {
  const auto colour = bgra({{1, 2, 3, 255}, {4, 5, 6, 128}, {7, 8, 9, 0}, {10, 11, 12, 1}});
  bool maskRead = false;
  const auto image = iconFromBitmaps(2, 2, colour, 2, [&] {
    maskRead = true;
    return std::vector<std::uint8_t>{};
  });
  ASSERT_TRUE(image.has_value());
  EXPECT_FALSE(maskRead);  // some alpha is set: the mask is not consulted
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 2u);
  EXPECT_EQ(image->rgba, bgra({{3, 2, 1, 255}, {6, 5, 4, 128}, {9, 8, 7, 0}, {12, 11, 10, 1}}));
}

TEST(Icon, AllZeroAlphaTakesTransparencyFromTheMask) {
  const auto colour = bgra({{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {10, 11, 12, 0}});
  // Mask: 0 keeps the pixel, anything else masks it out. Only three mask pixels: the fourth keeps alpha 0.
  const auto image = iconFromBitmaps(2, 2, colour, 2, [] { return bgra({{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 9, 9, 9}}); });
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->rgba, bgra({{3, 2, 1, 255}, {6, 5, 4, 0}, {9, 8, 7, 255}, {12, 11, 10, 0}}));
}

TEST(Icon, TooFewRowsGiveNoIcon) {
  const std::vector<std::uint8_t> colour(32 * 32 * 4, 0);
  EXPECT_FALSE(iconFromBitmaps(32, 32, colour, 31, nullptr).has_value());
  const auto full = iconFromBitmaps(32, 32, colour, 32, nullptr);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->rgba.size(), 4096u);
}

}  // namespace
}  // namespace quarvel
