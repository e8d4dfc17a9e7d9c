/*
 * Turns text into a QR-code PNG. EncodeText builds the code at level H, and RenderQrPng paints
 * every pixel from the module grid inside a quiet zone. If a logo is given, RenderQrPng decodes it
 * with DecodePng and pastes it over the centre, then EncodeRgbaPng writes the RGBA buffer with
 * libpng's simplified API. IsAcceptableLogo runs the same DecodePng, so the byte and edge limits
 * checked when a logo is accepted are also checked when it is painted.
 */
#include "server/qr_picture.h"

#include <png.h>
#include <qrencode.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/ascii.h"

namespace brisklet::server {
namespace {

struct Decoded {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// The signature and byte limit are checked before libpng reads anything. The header's width and
// height are checked before any pixel buffer is allocated.
std::optional<Decoded> DecodePng(const Bytes& png) {
  if (png.size() < 8 || png.size() > kMaxLogoBytes || png_sig_cmp(png.data(), 0, 8) != 0)
    return std::nullopt;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  if (image.width == 0 || image.height == 0 || image.width > kMaxLogoEdge ||
      image.height > kMaxLogoEdge) {
    // The image state from png_image_begin_read_from_memory must be released on every early
    // return.
    png_image_free(&image);
    return std::nullopt;
  }
  // The format has to be set before PNG_IMAGE_SIZE, which sizes the buffer from it at 4 bytes a
  // pixel: a 100×50 logo needs 20000 bytes.
  image.format = PNG_FORMAT_RGBA;
  Decoded out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

// Rounds to the nearest value. Alpha 255 gives `over` exactly. Alpha 128 over 0 under 255 gives
// (32385+127)/255 = 127.
std::uint8_t Blend(std::uint8_t over, std::uint8_t under, std::uint8_t alpha) {
  return static_cast<std::uint8_t>((over * alpha + under * (255 - alpha) + 127) / 255);
}

// Pastes the logo, scaled by nearest neighbour to a square of `edge`, centred, on a margin of
// the background colour so the modules around it stay readable.
void PasteLogo(std::vector<std::uint8_t>& pixels, int side, const Decoded& logo, Rgba background) {
  // For side 280: edge 56, margin 4, origin 112. The background square then spans pixels 108 to
  // 171 on each axis.
  const int edge = side / 5;
  if (edge < 4) return;
  const int margin = std::max(1, edge / 12);
  const int origin = (side - edge) / 2;
  auto at = [&](int x, int y) {
    return pixels.data() + (static_cast<std::size_t>(y) * side + x) * 4;
  };
  for (int y = origin - margin; y < origin + edge + margin; ++y)
    for (int x = origin - margin; x < origin + edge + margin; ++x) {
      std::uint8_t* p = at(x, y);
      p[0] = background.r, p[1] = background.g, p[2] = background.b, p[3] = 255;
    }
  for (int y = 0; y < edge; ++y)
    for (int x = 0; x < edge; ++x) {
      // Nearest-neighbour sampling. x stays below edge, so lx stays below logo.width: for a
      // 200-wide logo on edge 56, x=55 samples column 196.
      const int lx = x * logo.width / edge, ly = y * logo.height / edge;
      const std::uint8_t* s =
          logo.rgba.data() + (static_cast<std::size_t>(ly) * logo.width + lx) * 4;
      std::uint8_t* p = at(origin + x, origin + y);
      // Only the colour channels are blended. Alpha stays the 255 set by the margin fill, so a
      // transparent logo shows the background colour.
      for (int c = 0; c < 3; ++c) p[c] = Blend(s[c], p[c], s[3]);
    }
}

// Byte mode at level H. A text beyond ASCII is marked as UTF-8 (ECI 26): without the mark
// readers guess the byte code, and many guess Shift JIS.
QRcode* EncodeText(std::string_view text) {
  // Version 0 lets libqrencode choose the smallest version that fits.
  std::unique_ptr<QRinput, decltype(&QRinput_free)> input(QRinput_new2(0, QR_ECLEVEL_H),
                                                          &QRinput_free);
  if (!input) return nullptr;
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii && QRinput_appendECIheader(input.get(), 26) != 0) return nullptr;
  if (QRinput_append(input.get(), QR_MODE_8, static_cast<int>(text.size()),
                     reinterpret_cast<const unsigned char*>(text.data())) != 0)
    return nullptr;
  // Null when the text is too long for any version at level H. RenderQrPng then returns nullopt.
  return QRcode_encodeInput(input.get());
}

}  // namespace

std::optional<Bytes> EncodeRgbaPng(const std::vector<std::uint8_t>& rgba, int width, int height) {
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4)
    return std::nullopt;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // This first pass, with a null buffer, only learns the size the PNG needs.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
    return std::nullopt;
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr))
    return std::nullopt;
  // Keeps exactly the bytes the second pass reports as written.
  out.resize(size);
  return out;
}

bool IsAcceptableLogo(const Bytes& png) { return DecodePng(png).has_value(); }

std::optional<Rgba> ParseHexColour(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // "#102030" gives {16, 32, 48, 255}. Alpha is always opaque.
  if (text.size() != 6) return std::nullopt;
  int v[6];
  for (int i = 0; i < 6; ++i)
    if ((v[i] = platform::HexDigitValue(text[i])) < 0) return std::nullopt;
  return Rgba{static_cast<std::uint8_t>(v[0] * 16 + v[1]),
              static_cast<std::uint8_t>(v[2] * 16 + v[3]),
              static_cast<std::uint8_t>(v[4] * 16 + v[5]), 255};
}

std::optional<Bytes> RenderQrPng(std::string_view text, const QrStyle& style, const Bytes& logo) {
  if (text.empty()) return std::nullopt;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(EncodeText(text), &QRcode_free);
  if (!code) return std::nullopt;
  constexpr int kQuiet = 4;  // modules of quiet zone on each side
  // With code width 25: modules 33, and asked 280 gives scale 8, side 280, offset 8. With width 57
  // and asked 64: modules 65, scale 1, side 65, so the picture exceeds the asked edge.
  const int modules = code->width + 2 * kQuiet;
  const int asked = std::clamp(style.size, kMinQrSize, kMaxQrSize);
  const int scale = std::max(1, asked / modules);
  const int side = std::max(asked, modules * scale);
  const int offset = (side - modules * scale) / 2;  // centres the code in the asked edge

  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side * 4);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      // Pixels in the offset strip or past the scaled grid land outside 0..width and take the
      // background. The low bit of each libqrencode module marks it dark.
      const int mx = (x - offset) / scale - kQuiet, my = (y - offset) / scale - kQuiet;
      const bool dark = x >= offset && y >= offset && mx >= 0 && my >= 0 && mx < code->width &&
                        my < code->width && (code->data[my * code->width + mx] & 1);
      const Rgba c = dark ? style.foreground : style.background;
      std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * side + x) * 4;
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
  if (!logo.empty()) {
    auto decoded = DecodePng(logo);
    // A logo that does not decode fails the whole picture rather than being dropped.
    if (!decoded) return std::nullopt;
    PasteLogo(pixels, side, *decoded, style.background);
  }
  return EncodeRgbaPng(pixels, side, side);
}

}  // namespace brisklet::server
