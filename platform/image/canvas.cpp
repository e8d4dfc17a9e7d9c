/*
 * Records figures as Path steps and draws them onto an ARGB image held by Canvas. ToQt replays the
 * steps into a QPainterPath at stroke time, flipping the angle direction. Canvas keeps an optional
 * clip region, built up by ExcludeClip, that each drawing call applies. Pixels copies the image
 * out row by row. EncodePng turns such pixels, which stay premultiplied, into PNG bytes.
 */
#include "platform/image/canvas.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRegion>
#include <cstring>
#include <optional>

#include "platform/image/image_impl.h"

namespace brisklet::platform::image {

void Path::AddRectangle(float x, float y, float width, float height) {
  // Fields a step does not use are stored as 0.
  steps_.push_back({Step::Kind::Rectangle, x, y, width, height, 0, 0});
}

void Path::AddArc(float x, float y, float width, float height, float startAngle, float sweepAngle) {
  steps_.push_back({Step::Kind::Arc, x, y, width, height, startAngle, sweepAngle});
}

void Path::CloseFigure() { steps_.push_back({Step::Kind::Close, 0, 0, 0, 0, 0, 0}); }

namespace {

// Qt measures angles counter-clockwise on the screen; the Path's are clockwise.
QPainterPath ToQt(const Path& path) {
  QPainterPath out;
  out.setFillRule(Qt::OddEvenFill);
  // Tracks an unclosed figure. Consecutive arcs then join into one outline, since arcTo draws a
  // line from the current point to the arc's start. Example: four quarter arcs followed by
  // CloseFigure make one rounded rectangle.
  bool open = false;
  for (const auto& s : path.Steps()) {
    switch (s.kind) {
      case Path::Step::Kind::Rectangle:
        // addRect makes a closed subpath of its own, so a following arc starts a new figure.
        out.addRect(QRectF(s.x, s.y, s.width, s.height));
        open = false;
        break;
      case Path::Step::Kind::Arc: {
        QRectF rect(s.x, s.y, s.width, s.height);
        // Example: a Path start of 90 (clockwise, six o'clock) becomes Qt's -90, also six o'clock.
        if (!open) out.arcMoveTo(rect, -s.startAngle);
        out.arcTo(rect, -s.startAngle, -s.sweepAngle);
        open = true;
        break;
      }
      case Path::Step::Kind::Close:
        out.closeSubpath();
        open = false;
        break;
    }
  }
  return out;
}

}  // namespace

struct Canvas::Impl {
  QImage image;
  std::optional<QRegion> clip;
};

Canvas::Canvas(int width, int height) : impl_(std::make_unique<Impl>()) {
  // Negative sizes are clamped to 0. A zero-sized QImage is null, which StrokePath and DrawPicture
  // check before drawing.
  impl_->image =
      QImage(std::max(0, width), std::max(0, height), QImage::Format_ARGB32_Premultiplied);
  // A new QImage's pixels are uninitialised, so they are cleared to transparent.
  impl_->image.fill(Qt::transparent);
}

Canvas::~Canvas() = default;

int Canvas::Width() const { return impl_->image.width(); }
int Canvas::Height() const { return impl_->image.height(); }

void Canvas::ExcludeClip(int x1, int y1, int x2, int y2) {
  QRegion all(0, 0, Width(), Height());
  QRegion hole(x1, y1, std::max(0, x2 - x1), std::max(0, y2 - y1));
  // Holes accumulate over calls, starting from the whole canvas. x2 and y2 are the exclusive
  // corner, and an inverted rectangle cuts nothing. Example: on 100×100, ExcludeClip(10,10,20,20)
  // leaves all but a 10×10 square.
  impl_->clip = (impl_->clip ? *impl_->clip : all).subtracted(hole);
}

void Canvas::ResetClip() { impl_->clip.reset(); }

void Canvas::StrokePath(const Path& path, std::uint32_t argb, float width) {
  if (impl_->image.isNull()) return;
  QPainter painter(&impl_->image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  // Set before the half-pixel translate: the clip region is mapped by the transform in force when
  // it is set, so it stays on whole pixels.
  if (impl_->clip) painter.setClipRegion(*impl_->clip);
  // Pixel centres on whole numbers: a line at y = 0 covers the top row exactly.
  painter.translate(0.5, 0.5);
  QPen pen(QColor::fromRgba(argb));
  pen.setWidthF(width);
  pen.setJoinStyle(Qt::MiterJoin);
  // Flat caps end a line exactly at its end points instead of extending it by half the pen width.
  pen.setCapStyle(Qt::FlatCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(ToQt(path));
}

void Canvas::DrawPicture(const MemoryImage& picture, int sx, int sy, int sw, int sh, int dx, int dy,
                         int dw, int dh) {
  const MemoryImage::Picture* p = picture.Handle();
  if (!p || impl_->image.isNull() || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  QPainter painter(&impl_->image);
  if (impl_->clip) painter.setClipRegion(*impl_->clip);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // The source rectangle is scaled to the destination, with smooth filtering.
  painter.drawImage(QRect(dx, dy, dw, dh), p->image, QRect(sx, sy, sw, sh));
}

PixelImage Canvas::Pixels() const {
  PixelImage out;
  const QImage& image = impl_->image;
  out.width = image.width();
  out.height = image.height();
  // A null canvas gives width and height 0 and an empty pixel list. The values stay premultiplied,
  // as the image holds them.
  out.argb.resize(static_cast<std::size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.argb.data() + static_cast<std::size_t>(y) * out.width, image.constScanLine(y),
                static_cast<std::size_t>(out.width) * 4);
  return out;
}

Bytes EncodePng(const PixelImage& picture) {
  if (picture.Empty() ||
      picture.argb.size() != static_cast<std::size_t>(picture.width) * picture.height)
    return {};
  QImage image(picture.width, picture.height, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < picture.height; ++y)
    std::memcpy(image.scanLine(y),
                picture.argb.data() + static_cast<std::size_t>(y) * picture.width,
                static_cast<std::size_t>(picture.width) * 4);
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  // Converting to plain ARGB32 un-premultiplies before saving. Example: premultiplied 0x80800000
  // is saved as roughly 0x80FF0000, half-transparent full red.
  if (!image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG")) return {};
  return Bytes(data.begin(), data.end());
}

}  // namespace brisklet::platform::image
