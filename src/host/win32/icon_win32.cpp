// The default window icon on Windows: icon group 32512 of the executable, at the system's large-icon size.
#include <windows.h>

#include <memory>

#include "app/icon.hpp"

namespace quarvel {
namespace {

constexpr WORD kIconGroup = 32512;

// unique_ptr does not call its deleter for a null pointer, so no check is needed here.
struct IconCloser {
  void operator()(HICON icon) const noexcept { DestroyIcon(icon); }
};
struct BitmapCloser {
  void operator()(HBITMAP bitmap) const noexcept {
    if (bitmap) DeleteObject(bitmap);
  }
};

/// Reads a bitmap as 32-bit pixels, rows top to bottom; `rows` gets how many rows the system delivered.
std::vector<std::uint8_t> readBitmap(HBITMAP bitmap, int width, int height, int& rows) {
  // The cast comes first so that the whole product is computed in size_t. A 32 by 32 icon takes
  // 4096 bytes, and rows the system does not deliver stay zero.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 0);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = GetDC(nullptr);
  // The screen's device context serves only for the conversion. Without one, rows is 0 and the
  // pixels stay zero.
  rows = dc ? GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS) : 0;
  if (dc) ReleaseDC(nullptr, dc);
  return pixels;
}

}  // namespace

std::optional<RgbaImage> readDefaultWindowIcon() {
  int width = GetSystemMetrics(SM_CXICON), height = GetSystemMetrics(SM_CYICON);
  // GetSystemMetrics returns 0 on failure, and an image size of 0 would make LoadImageW pick a
  // size of its own.
  if (width <= 0) width = 32;
  if (height <= 0) height = 32;
  HMODULE module = GetModuleHandleW(nullptr);
  if (!module) return std::nullopt;
  // Loaded without LR_SHARED, so the icon belongs to this function and is destroyed on each way
  // out.
  std::unique_ptr<std::remove_pointer_t<HICON>, IconCloser> icon(static_cast<HICON>(
      LoadImageW(module, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON, width, height, LR_DEFAULTCOLOR)));
  if (!icon) return std::nullopt;
  ICONINFO parts{};
  if (!GetIconInfo(icon.get(), &parts)) return std::nullopt;
  // GetIconInfo creates new bitmaps that the caller must delete. Both are wrapped before the
  // colour test, so the mask is freed on that early return too.
  std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapCloser> colour(parts.hbmColor), mask(parts.hbmMask);
  if (!colour) return std::nullopt;  // a monochrome icon
  int rows = 0;
  const std::vector<std::uint8_t> bgra = readBitmap(colour.get(), width, height, rows);
  return iconFromBitmaps(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), bgra,
                         static_cast<std::uint32_t>(rows > 0 ? rows : 0), [&] {
                           // The mask is read when the callee asks for it, in the same size and
                           // 32-bit layout as the colours, so one offset means the same pixel in
                           // both. The lambda captures locals by reference and must not outlive
                           // this call.
                           int maskRows = 0;
                           return mask ? readBitmap(mask.get(), width, height, maskRows) : std::vector<std::uint8_t>{};
                         });
}

}  // namespace quarvel
