#pragma once
// QR-code pictures: a code rendered at error-correction level H as a PNG, optionally with a
// logo in its centre, and the checks a logo must pass before it is kept.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/bytes.h"

namespace brisklet::server {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct QrStyle {
  int size = 280;  // asked edge in pixels; the picture is at least one pixel per module
  Rgba foreground{0, 0, 0, 255};
  Rgba background{255, 255, 255, 255};
};

// Limits that keep a hostile logo from costing memory: the file's bytes and its pixels.
constexpr std::size_t kMaxLogoBytes = 256 * 1024;
constexpr int kMaxLogoEdge = 1024;
// Edges a code may be asked for.
constexpr int kMinQrSize = 64;
constexpr int kMaxQrSize = 1024;

// True when `png` is a PNG file within the limits above that decodes completely.
[[nodiscard]] bool IsAcceptableLogo(const Bytes& png);

// The code of `text` (its bytes as they are) as a PNG, the logo (already accepted) covering
// the middle fifth of each edge. nullopt when the text does not fit in a code at level H or
// the picture could not be made.
[[nodiscard]] std::optional<Bytes> RenderQrPng(std::string_view text, const QrStyle& style,
                                               const Bytes& logo = {});

// RGBA pixels, rows top to bottom, as a PNG file.
[[nodiscard]] std::optional<Bytes> EncodeRgbaPng(const std::vector<std::uint8_t>& rgba, int width,
                                                 int height);

// "#rrggbb" (or "rrggbb") as a colour; nullopt for anything else.
[[nodiscard]] std::optional<Rgba> ParseHexColour(std::string_view text);

}  // namespace brisklet::server
