// Brotli decoding through the system's Brotli library.
#include "base/brotli.hpp"

#include <brotli/decode.h>

#include <memory>

namespace quarvel {
namespace {
struct DecoderCloser {
  void operator()(BrotliDecoderState* s) const noexcept { BrotliDecoderDestroyInstance(s); }
};
}  // namespace

// The whole stream is handed over at once, so the loop repeats only to give the decoder more
// output room; a call for more input can only mean failure.
std::optional<std::string> brotliDecode(std::span<const std::uint8_t> stream, std::size_t initialCapacity) {
  std::unique_ptr<BrotliDecoderState, DecoderCloser> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  std::string out;
  // Growth is by doubling, so a size of zero would stay zero and the loop could never make room.
  out.resize(initialCapacity == 0 ? 1 : initialCapacity);
  std::size_t availableIn = stream.size();
  const std::uint8_t* nextIn = stream.data();
  std::size_t written = 0;
  while (true) {
    // Recomputed on each pass, since resize may move the string; only the part past `written` is
    // offered.
    std::size_t availableOut = out.size() - written;
    auto* nextOut = reinterpret_cast<std::uint8_t*>(out.data() + written);
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
    written = out.size() - availableOut;
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (availableIn != 0) return std::nullopt;  // bytes after the end of the stream
        // Cuts off the unused tail of the doubled buffer.
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the whole stream was given: it is truncated
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

}  // namespace quarvel
