/*
 * Copies the colour bitmap, settles its alpha while the bytes are still in source order, then
 * swaps blue and red in place to give RGBA.
 */
#include "app/icon.hpp"

#include <algorithm>

namespace quarvel {

std::optional<RgbaImage> iconFromBitmaps(std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> colourBgra, std::uint32_t colourRows,
                                         const std::function<std::vector<std::uint8_t>()>& readMask) {
  // Widened before multiplying, so the product is not computed in 32 bits.
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  if (colourRows < height || colourBgra.size() < pixels * 4) return std::nullopt;
  RgbaImage image{std::vector<std::uint8_t>(colourBgra.begin(), colourBgra.begin() + pixels * 4), width, height};
  std::vector<std::uint8_t>& px = image.rgba;
  bool anyAlpha = false;
  for (std::size_t i = 0; i < pixels && !anyAlpha; ++i) anyAlpha = px[i * 4 + 3] != 0;
  if (!anyAlpha && readMask) {
    const std::vector<std::uint8_t> mask = readMask();
    // A short mask is allowed; pixels past its end keep alpha 0.
    const std::size_t n = std::min(pixels, mask.size() / 4);
    for (std::size_t i = 0; i < n; ++i) px[i * 4 + 3] = mask[i * 4] == 0 ? 255 : 0;
  }
  // Bytes 0 and 2 trade places; green and alpha stay.
  for (std::size_t i = 0; i < pixels; ++i) std::swap(px[i * 4], px[i * 4 + 2]);
  return image;
}

}  // namespace quarvel
