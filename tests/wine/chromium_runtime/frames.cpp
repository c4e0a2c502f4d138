/*
 * Decodes an in-memory image through the Windows Imaging Component: a stream over the caller's
 * bytes feeds a decoder, whose first frame is converted to BGRA and copied into `out`.
 */
#include "frames.hpp"

#include <windows.h>
#include <wincodec.h>

namespace chromium_runtime {
namespace {

template <class T>
struct Held {
  T* p = nullptr;
  ~Held() {
    if (p) p->Release();
  }
  // Hands out the slot without releasing what it holds, so call it only while `p` is null.
  T** put() { return &p; }
  T* operator->() const { return p; }
};

}  // namespace

bool decodeFrame(const std::string& encoded, Frame& out) {
  // One factory for the thread, made on first use (COM is already initialised there by the host).
  static thread_local IWICImagingFactory* factory = nullptr;
  if (!factory && FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))))
    return false;
  Held<IWICStream> stream;
  Held<IWICBitmapDecoder> decoder;
  Held<IWICBitmapFrameDecode> frame;
  Held<IWICBitmapSource> converted;
  // Each step uses the pointer filled in by an earlier one, so || must stop at the first failure.
  // The stream reads `encoded` in place, without copying it.
  if (FAILED(factory->CreateStream(stream.put())) ||
      FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(encoded.data())),
                                          static_cast<DWORD>(encoded.size()))) ||
      FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.put())) ||
      FAILED(decoder->GetFrame(0, frame.put())) ||
      FAILED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.p, converted.put())))
    return false;
  UINT width = 0, height = 0;
  if (FAILED(converted->GetSize(&width, &height)) || width == 0 || height == 0) return false;
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  // A 1920 x 1080 frame takes 7680 bytes a row, 8294400 in all. If CopyPixels then fails, `out`
  // has already changed.
  out.bgra.resize(static_cast<std::size_t>(width) * height * 4);
  return SUCCEEDED(converted->CopyPixels(nullptr, width * 4, static_cast<UINT>(out.bgra.size()), out.bgra.data()));
}

}  // namespace chromium_runtime
