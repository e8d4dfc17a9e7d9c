/*
 * Keeps a frameless window's drop-shadow layer in step with the window and draws its pixels.
 * AttachShadow stores the colour and size in the host's ShadowLayer and then calls UpdateShadow.
 * UpdateShadow places the layer `size` pixels outside the host's geometry and calls PaintShadow.
 * PaintShadow draws through DrawShadow onto a fresh canvas and hands the pixels back with
 * SetShadow. A geometry handler installed on attach reruns UpdateShadow on every host change, and
 * Detach clears both the layer and the handler.
 */
#include "ui/shadow_frame.h"

#include <algorithm>
#include <memory>

#include "ui/shadow_pictures.h"

namespace brisklet::ui {
namespace {

constexpr int kDefaultSize = 5;
constexpr int kCornerRadius = 4;

// The picture of a black shadow of size 5 or 10, loaded on first use; nullptr for the others.
platform::image::MemoryImage* StoredPicture(std::uint32_t colour, int size) {
  if (colour != 0 || (size != 5 && size != 10)) return nullptr;
  auto& image = size == 5 ? ShadowImageSmall() : ShadowImageLarge();
  if (!image.Handle()) (void)image.LoadFromBytes(size == 5 ? ShadowPngSmall() : ShadowPngLarge());
  return &image;
}

void Detach(platform::Window& host) {
  host.RemoveShadow();
  host.OnGeometry({});
}

}  // namespace

// Moves red from the low byte to bits 16 to 23 and blue the other way round. For example, pure red
// 0xFF with alpha 20 gives 0x14FF0000.
std::uint32_t ToArgb(std::uint32_t colour, std::uint32_t alpha) {
  std::uint32_t red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
  return (alpha << 24) + (red << 16) + (green << 8) + blue;
}

platform::image::Path RoundedRectPath(float x, float y, float width, float height, int radius) {
  platform::image::Path path;
  if (radius <= 0) {
    path.AddRectangle(x, y, width, height);
    return path;
  }
  // Each arc spans a square whose side d is twice the radius, so radius 4 gives 8-pixel squares.
  // The cap keeps d at 200 or less.
  const float d = 2.0f * static_cast<float>(std::min(radius, 100));
  path.AddArc(x, y, d, d, 180, 90);
  path.AddArc(x + width - d, y, d, d, 270, 90);
  path.AddArc(x + width - d, y + height - d, d, d, 0, 90);
  path.AddArc(x, y + height - d, d, d, 90, 90);
  path.CloseFigure();
  return path;
}

void DrawNinePatch(platform::image::Canvas& canvas, platform::image::MemoryImage& picture) {
  const int pw = picture.Width(), ph = picture.Height();
  if (pw == 0 || ph == 0) return;
  const int m = pw > 80 && ph > 80 ? 20 : pw > 50 && ph > 50 ? 10 : 5;
  const int w = canvas.Width(), h = canvas.Height();
  auto piece = [&](int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh) {
    canvas.DrawPicture(picture, sx, sy, sw, sh, dx, dy, dw, dh);
  };
  piece(0, 0, m, m, 0, 0, m, m);  // corners
  piece(pw - m, 0, m, m, w - m, 0, m, m);
  piece(0, ph - m, m, m, 0, h - m, m, m);
  piece(pw - m, ph - m, m, m, w - m, h - m, m, m);
  // With a 100-pixel picture m is 20, so on a 210-pixel-wide canvas the top edge stretches a
  // source width of 60 to 170.
  piece(m, 0, pw - 2 * m, m, m, 0, w - 2 * m, m);  // top, bottom
  piece(m, ph - m, pw - 2 * m, m, m, h - m, w - 2 * m, m);
  piece(0, m, m, ph - 2 * m, 0, m, m, h - 2 * m);  // left, right
  piece(pw - m, m, m, ph - 2 * m, w - m, m, m, h - 2 * m);
  piece(m, m, pw - 2 * m, ph - 2 * m, m, m, w - 2 * m, h - 2 * m);  // middle
}

void DrawShadow(platform::image::Canvas& canvas, std::uint32_t colour, int size) {
  if (size <= 0) return;
  if (auto* picture = StoredPicture(colour, size)) {
    DrawNinePatch(canvas, *picture);
    return;
  }
  const int w = canvas.Width(), h = canvas.Height();
  // This is integer division: size 12 gives 150 / 12 = 12, so the innermost ring has alpha 144.
  const std::uint32_t step = (size <= 8 ? 100u : 150u) / static_cast<std::uint32_t>(size);
  // The host covers the middle: nothing is drawn there.
  canvas.ExcludeClip(size, size, w - size, h - size);
  // Ring i is inset by i - 1 pixels, so ring 1 is the outermost and faintest ring.
  for (int i = 1; i <= size; ++i) {
    auto path = RoundedRectPath(static_cast<float>(i - 1), static_cast<float>(i - 1),
                                static_cast<float>(w - 2 * i + 1),
                                static_cast<float>(h - 2 * i + 1), kCornerRadius);
    canvas.StrokePath(path, ToArgb(colour, step * static_cast<std::uint32_t>(i)), 1.0f);
  }
  canvas.ResetClip();
}

void PaintShadow(platform::Window& host, int width, int height) {
  auto layer = host.Shadow();
  if (!layer) return;
  // A zero width or height means the shadow is repainted at the size the layer already has.
  if (width == 0 || height == 0) {
    width = layer->width;
    height = layer->height;
  }
  if (width <= 0 || height <= 0) return;
  platform::image::Canvas canvas(width, height);
  DrawShadow(canvas, layer->colour, layer->size);
  // `layer` is a copy, so the new pixels reach the window only through SetShadow.
  layer->pixels = std::make_shared<const platform::PixelImage>(canvas.Pixels());
  host.SetShadow(*layer);
}

void UpdateShadow(platform::Window& host, std::optional<bool> visible) {
  auto layer = host.Shadow();
  if (!layer) return;
  const platform::WindowGeometry g = host.Geometry();
  // The hidden state is written only when the layer was visible, which avoids a redundant
  // SetShadow on each geometry change.
  if (!visible.value_or(g.visible) || g.maximized || g.minimized) {
    if (layer->visible) {
      layer->visible = false;
      host.SetShadow(*layer);
    }
    return;
  }
  layer->visible = true;
  // While the host has no size, the layer is shown at its old place and is not repainted.
  if (g.width == 0 || g.height == 0) {
    host.SetShadow(*layer);
    return;
  }
  const int s = layer->size;
  // For a host at (100, 50) of 400 × 300 with size 5, the layer is placed at (95, 45) and is 410 ×
  // 310.
  layer->x = g.x - s;
  layer->y = g.y - s;
  layer->width = g.width + 2 * s;
  layer->height = g.height + 2 * s;
  host.SetShadow(*layer);
  PaintShadow(host, layer->width, layer->height);
}

bool AttachShadow(platform::Window* host, std::uint32_t colour, std::optional<int> size) {
  if (!host || host->IsDestroyed()) return false;
  if (size && *size <= 0) {
    Detach(*host);
    return false;
  }
  // Starting from any existing layer keeps its placement, visibility and pixels while only the
  // colour and size change.
  platform::ShadowLayer layer = host->Shadow().value_or(platform::ShadowLayer{});
  layer.colour = colour;
  layer.size = size.value_or(kDefaultSize);
  host->SetShadow(layer);
  UpdateShadow(*host);
  // The handler is added only when the host has none, so a second attach doesn't stack another
  // one.
  if (!host->HasGeometryHandler()) host->OnGeometry([](platform::Window& w) { UpdateShadow(w); });
  return true;
}

}  // namespace brisklet::ui
