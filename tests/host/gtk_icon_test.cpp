// The Linux default window icon: the compiled-in PNGs decoded at the large-icon size, without the toolkit.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

// The scalable icon of the theme is the same artwork as the drawn sizes: rendered at 256 px it matches the 256 px
// drawing but for the anti-aliasing along the edges.
TEST(GtkIcon, ScalableIconMatchesTheDrawing) {
  const std::string icons = QUARVEL_RESOURCES_DIR "/icons/";
  GError* error = nullptr;
  GdkPixbuf* scalable = gdk_pixbuf_new_from_file_at_size((icons + "quarvel.svg").c_str(), 256, 256, &error);
  ASSERT_NE(scalable, nullptr) << (error ? error->message : "");
  GdkPixbuf* drawn = gdk_pixbuf_new_from_file((icons + "icon-256.png").c_str(), &error);
  ASSERT_NE(drawn, nullptr) << (error ? error->message : "");
  ASSERT_EQ(gdk_pixbuf_get_width(scalable), 256);
  ASSERT_EQ(gdk_pixbuf_get_height(scalable), 256);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(scalable) && gdk_pixbuf_get_has_alpha(drawn));
  const guchar* a = gdk_pixbuf_read_pixels(scalable);
  const guchar* b = gdk_pixbuf_read_pixels(drawn);
  long total = 0, far = 0;
  const int strideA = gdk_pixbuf_get_rowstride(scalable), strideB = gdk_pixbuf_get_rowstride(drawn);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256 * 4; ++x) {
      const int d = std::abs(a[y * strideA + x] - b[y * strideB + x]);
      total += d;
      far += d > 64 ? 1 : 0;
    }
  EXPECT_LT(static_cast<double>(total) / (256.0 * 256 * 4), 2.0);  // per channel, out of 255
  EXPECT_LT(far, 256 * 4 * 4);                                      // a few edge pixels at most
  g_object_unref(scalable);
  g_object_unref(drawn);
}

}  // namespace
}  // namespace quarvel
