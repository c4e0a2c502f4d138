// The default window icon on Linux: the compiled-in PNGs, decoded at the desktop's large-icon size. It is read on
// the manifest thread, before the toolkit starts, so only the image library is used here, never GTK itself.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string_view>

#include "app/icon.hpp"

namespace quarvel {

const std::map<std::string_view, std::span<const std::uint8_t>>& iconImages();  // generated: size text -> PNG

namespace {

struct Unref {
  void operator()(gpointer p) const noexcept {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref>;

GdkPixbuf* decodePng(std::span<const std::uint8_t> png) {
  GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  const bool ok = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) &&
                  gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  return pixbuf ? static_cast<GdkPixbuf*>(g_object_ref(pixbuf)) : nullptr;
}

}  // namespace

std::optional<RgbaImage> readDefaultWindowIcon() {
  // The large-icon metric: GTK 3's drag-and-drop icon size, which is fixed at 32 (its size setting is ignored).
  const int w = 32, h = 32;
  // The smallest image at least as large as asked, else the largest one.
  std::span<const std::uint8_t> png;
  int best = 0;
  for (const auto& [name, data] : iconImages()) {
    const int size = std::atoi(std::string(name).c_str());
    const bool fits = size >= w && size >= h;
    const bool bestFits = best >= w && best >= h;
    if (best == 0 || (fits && (!bestFits || size < best)) || (!fits && !bestFits && size > best)) {
      best = size;
      png = data;
    }
  }
  if (png.empty()) return std::nullopt;
  GPtr<GdkPixbuf> decoded(decodePng(png));
  if (!decoded) return std::nullopt;
  GPtr<GdkPixbuf> scaled(gdk_pixbuf_get_width(decoded.get()) == w && gdk_pixbuf_get_height(decoded.get()) == h
                             ? static_cast<GdkPixbuf*>(g_object_ref(decoded.get()))
                             : gdk_pixbuf_scale_simple(decoded.get(), w, h, GDK_INTERP_HYPER));
  if (!scaled) return std::nullopt;
  GPtr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(scaled.get(), FALSE, 0, 0, 0));
  if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8 || gdk_pixbuf_get_n_channels(rgba.get()) != 4)
    return std::nullopt;
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(w);
  image.height = static_cast<std::uint32_t>(h);
  image.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  for (int row = 0; row < h; ++row)
    std::memcpy(image.rgba.data() + static_cast<std::size_t>(row) * w * 4, pixels + static_cast<std::size_t>(row) * stride,
                static_cast<std::size_t>(w) * 4);
  return image;
}

}  // namespace quarvel
