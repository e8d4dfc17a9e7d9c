#pragma once
// Canvas: an off-screen 32-bit ARGB drawing surface, transparent when made, with the few
// operations the window decoration draws with: anti-aliased strokes of paths, stretched parts
// of pictures, and a clip that excludes a rectangle. Coordinates are pixels with pixel centres
// on whole numbers (a one-pixel line along y = 0 covers exactly the top row), as the Windows
// drawing calls the decoration was designed with place them.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/image/memory_image.h"
#include "platform/pixel_image.h"

namespace brisklet::platform::image {

// A path of figures made of lines and elliptic arcs. Angles are in degrees, measured from the
// positive x axis, positive sweeping clockwise on the screen (y grows downwards).
class Path {
 public:
  struct Step {
    enum class Kind { Rectangle, Arc, Close } kind;
    float x, y, width, height;
    float startAngle, sweepAngle;
  };
  void AddRectangle(float x, float y, float width, float height);
  // An arc of the ellipse inscribed in the rectangle; joined to the figure's last point by a
  // line, as each arc of a figure is.
  void AddArc(float x, float y, float width, float height, float startAngle, float sweepAngle);
  void CloseFigure();
  const std::vector<Step>& Steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

class Canvas {
 public:
  Canvas(int width, int height);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  int Width() const;
  int Height() const;

  // Drawing is limited to the surface outside the rectangle [x1, x2) × [y1, y2) until
  // ResetClip.
  void ExcludeClip(int x1, int y1, int x2, int y2);
  void ResetClip();
  // Strokes the path with an anti-aliased pen of `width` pixels in the colour 0xAARRGGBB
  // (not premultiplied), blended over what is there.
  void StrokePath(const Path& path, std::uint32_t argb, float width);
  // Draws the part (sx, sy, sw, sh) of the picture stretched over (dx, dy, dw, dh). An empty
  // picture draws nothing.
  void DrawPicture(const MemoryImage& picture, int sx, int sy, int sw, int sh, int dx, int dy,
                   int dw, int dh);

  // The pixels drawn so far (premultiplied ARGB).
  PixelImage Pixels() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A picture encoded as PNG (premultiplied pixels in, straight alpha in the file); empty on
// failure.
Bytes EncodePng(const PixelImage& image);

}  // namespace brisklet::platform::image
