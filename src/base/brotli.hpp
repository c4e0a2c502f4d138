#pragma once
// Decoding of complete Brotli streams (RFC 7932).

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quarvel {

/// Decodes one whole Brotli stream. Answers nothing when the data is invalid, truncated, or followed by bytes
/// after the end of the stream. The output buffer starts at `initialCapacity` bytes and is the only allocation
/// made here (the decoder keeps its own window).
std::optional<std::string> brotliDecode(std::span<const std::uint8_t> stream, std::size_t initialCapacity);

/// The same, by the project's own decoder; `brotliDecode` is this where the target has no Brotli library.
std::optional<std::string> brotliDecodeStandalone(std::span<const std::uint8_t> stream, std::size_t initialCapacity);

}  // namespace quarvel
