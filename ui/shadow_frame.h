#pragma once
// The drop shadow of a window without a system frame: a click-through, per-pixel-alpha layer
// that the backend keeps behind the window, `size` pixels larger on every side, following it
// through moves, resizes, shows and hides (platform::ShadowLayer).
//
// Most colours and sizes are drawn as `size` concentric one-pixel rounded-rectangle rings whose
// opacity grows toward the window (alpha ⌊(size ≤ 8 ? 100 : 150) / size⌋ × ring number): for
// size 5 the rings have alphas 20, 40, 60, 80, 100 from the outside in. Black shadows of size 5
// and 10 are a stored picture (ui/shadow_pictures.h) stretched around the window instead.
//
// Everything here runs on the window's thread.
#include <cstdint>
#include <optional>

#include "platform/image/canvas.h"
#include "platform/image/memory_image.h"
#include "platform/ui/window.h"

namespace brisklet::ui {

// A colour value with red in the low byte, then green, then blue.
constexpr std::uint32_t Rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return red | (green << 8) | (static_cast<std::uint32_t>(blue) << 16);
}

// Attaches (colour, size), recolours an attached shadow, or with a size given and ≤ 0 detaches
// it. False when `host` is null or destroyed, or on a detach; true otherwise. A second attach
// keeps the one shadow and the one geometry handler.
bool AttachShadow(platform::Window* host, std::uint32_t colour = 0,
                  std::optional<int> size = std::nullopt);

// Shows or hides the shadow after the host changed: hidden when the host is hidden, maximised
// or minimised; otherwise placed `size` pixels around the host and repainted. `visible` given
// overrides the host's reported visibility (a show or hide under way).
void UpdateShadow(platform::Window& host, std::optional<bool> visible = std::nullopt);

// Draws the shadow bitmap of width × height for the shadow's colour and size and hands it to
// the layer.
void PaintShadow(platform::Window& host, int width, int height);

// Rings or the picture, over a canvas of the shadow's size.
void DrawShadow(platform::image::Canvas& canvas, std::uint32_t colour, int size);

// Nine-piece stretch of the picture over the whole canvas: margins of 20 pixels for pictures
// wider and higher than 80, 10 for those over 50, else 5; corners unscaled, edges stretched
// along their edge, the middle both ways.
void DrawNinePatch(platform::image::Canvas& canvas, platform::image::MemoryImage& picture);

// A rectangle with quarter-circle corners of radius `radius` (at most 100); ≤ 0 gives a plain
// rectangle. The arcs run top-left, top-right, bottom-right, bottom-left; the figure is closed.
platform::image::Path RoundedRectPath(float x, float y, float width, float height, int radius);

// 0xAARRGGBB from a colour value and an alpha.
std::uint32_t ToArgb(std::uint32_t colour, std::uint32_t alpha);

}  // namespace brisklet::ui
