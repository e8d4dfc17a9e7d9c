#pragma once
// A picture as plain pixels: 32-bit ARGB words (0xAARRGGBB), colours premultiplied by alpha,
// rows top to bottom. What drawing code hands to a backend to show, and what tests read.
#include <cstdint>
#include <vector>

namespace brisklet::platform {

struct PixelImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;  // width × height

  bool Empty() const { return width <= 0 || height <= 0; }
  std::uint32_t At(int x, int y) const { return argb[static_cast<std::size_t>(y) * width + x]; }
  int Alpha(int x, int y) const { return static_cast<int>(At(x, y) >> 24); }
};

}  // namespace brisklet::platform
