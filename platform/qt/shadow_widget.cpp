/*
 * Shows a Window's shadow layer in a separate translucent top-level window. Apply copies the
 * layer's ARGB pixels into a premultiplied QImage, places and shows the window, then restacks it
 * under the host. paintEvent clears the window to transparent and draws the image.
 */
#include "platform/qt/shadow_widget.h"

#include <QPainter>
#include <cstring>

namespace brisklet::platform {

ShadowWidget::ShadowWidget(QWidget* host)
    : QWidget(host, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                        Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
      host_(host) {
  setObjectName("ShadowWidget");
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

void ShadowWidget::Apply(const ShadowLayer& layer) {
  if (!layer.visible) {
    hide();
    return;
  }
  // Pixels are copied only when the layer holds a different buffer; the same buffer pointer skips
  // the copy.
  if (layer.pixels && layer.pixels.get() != shown_ && !layer.pixels->Empty()) {
    const PixelImage& p = *layer.pixels;
    image_ = QImage(p.width, p.height, QImage::Format_ARGB32_Premultiplied);
    // Copied row by row because QImage rows may be padded, while the source rows are exactly width
    // pixels of 4 bytes each.
    for (int y = 0; y < p.height; ++y)
      std::memcpy(image_.scanLine(y), p.argb.data() + static_cast<std::size_t>(y) * p.width,
                  static_cast<std::size_t>(p.width) * 4);
    shown_ = layer.pixels.get();
    update();
  }
  // A zero or negative size keeps the previous geometry.
  if (layer.width > 0 && layer.height > 0) setGeometry(layer.x, layer.y, layer.width, layer.height);
  if (!isVisible()) show();
  // Behind the host: the host covers the middle.
  lower();
  host_->raise();
}

void ShadowWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Source mode replaces pixels instead of blending them, so the old contents become fully
  // transparent.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  if (!image_.isNull()) painter.drawImage(0, 0, image_);
}

}  // namespace brisklet::platform
