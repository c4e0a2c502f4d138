#pragma once
// Screencast frames (PNG or JPEG, as the browser sends them) decoded by the system's imaging component into
// 32-bit BGRA rows, top row first, ready for a device-independent bitmap.
#include <cstdint>
#include <string>
#include <vector>

namespace chromium_runtime {

struct Frame {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bgra;
};

/// Decodes one encoded image; false when the imaging component cannot read it.
bool decodeFrame(const std::string& encoded, Frame& out);

}  // namespace chromium_runtime
