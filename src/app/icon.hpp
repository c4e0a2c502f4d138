#pragma once
// The default window icon.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quarvel {

/// 8-bit RGBA pixels, rows top to bottom, each row right after the previous; exactly width * height * 4 bytes.
struct RgbaImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

/// Turns an icon's 32-bit colour bitmap (blue, green, red, alpha per pixel, rows top to bottom) into an
/// RgbaImage. `colourRows` is how many rows the system delivered: fewer than `height` gives no icon. When every
/// alpha byte is 0 the alpha comes from the mask bitmap, read (in the same 32-bit form) only then: 255 where the
/// mask pixel's first byte is 0, else 0, for as many pixels as both bitmaps hold.
std::optional<RgbaImage> iconFromBitmaps(std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> colourBgra, std::uint32_t colourRows,
                                         const std::function<std::vector<std::uint8_t>()>& readMask);

/// Reads the executable's own icon at the system's large-icon size; nothing when it cannot be had. Defined by the
/// platform backend.
std::optional<RgbaImage> readDefaultWindowIcon();

}  // namespace quarvel
