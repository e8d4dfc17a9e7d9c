#include "ui/shadow_pictures.h"

#include <algorithm>
#include <cmath>

#include "platform/image/canvas.h"
#include "platform/pixel_image.h"

namespace brisklet::ui {
namespace {

constexpr int kSide = 100;

// A black band `spread` pixels wide along the picture's border, the width of the shadow around
// the window, fading from `peak` alpha at its inner edge to nothing at the border; inside it
// the picture is clear (the window's place). Drawn as a nine-patch, the corners keep their
// rounding and the edges stretch along the window.
Bytes DrawShadowPicture(int spread, double peak) {
  platform::PixelImage image;
  image.width = image.height = kSide;
  image.argb.assign(kSide * kSide, 0);
  const double lo = spread, hi = kSide - spread;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      double cx = x + 0.5, cy = y + 0.5;
      if (cx > lo && cx < hi && cy > lo && cy < hi) continue;
      double dx = std::max({lo - cx, 0.0, cx - hi});
      double dy = std::max({lo - cy, 0.0, cy - hi});
      double distance = std::sqrt(dx * dx + dy * dy);
      double t = 1.0 - distance / spread;
      if (t <= 0) continue;
      auto alpha = static_cast<std::uint32_t>(std::lround(peak * t * t));
      image.argb[y * kSide + x] = alpha << 24;  // black, premultiplied
    }
  }
  return platform::image::EncodePng(image);
}

}  // namespace

const Bytes& ShadowPngSmall() {
  static const Bytes png = DrawShadowPicture(5, 110);
  return png;
}

const Bytes& ShadowPngLarge() {
  static const Bytes png = DrawShadowPicture(10, 150);
  return png;
}

platform::image::MemoryImage& ShadowImageSmall() {
  static auto* image = new platform::image::MemoryImage();
  return *image;
}

platform::image::MemoryImage& ShadowImageLarge() {
  static auto* image = new platform::image::MemoryImage();
  return *image;
}

}  // namespace brisklet::ui
