// The Linux default window icon: the compiled-in PNGs decoded at the large-icon size, without the toolkit.
#include <gtest/gtest.h>

#include "app/icon.hpp"

namespace quarvel {
namespace {

TEST(GtkIcon, DecodedAtTheLargeIconSize) {
  const int w = 32, h = 32;
  const auto icon = readDefaultWindowIcon();
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, static_cast<std::uint32_t>(w));
  EXPECT_EQ(icon->height, static_cast<std::uint32_t>(h));
  ASSERT_EQ(icon->rgba.size(), static_cast<std::size_t>(w) * h * 4);
  // The corners are outside the rounded ground and transparent; the middle of the top edge is the #101016 ground.
  EXPECT_EQ(icon->rgba[3], 0);
  const std::size_t top = (static_cast<std::size_t>(w) / 2) * 4 + static_cast<std::size_t>(w) * 4;
  EXPECT_EQ(icon->rgba[top + 0], 0x10);
  EXPECT_EQ(icon->rgba[top + 1], 0x10);
  EXPECT_EQ(icon->rgba[top + 2], 0x16);
  EXPECT_EQ(icon->rgba[top + 3], 255);
}

}  // namespace
}  // namespace quarvel
