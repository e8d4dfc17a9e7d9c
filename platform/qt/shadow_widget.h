#pragma once
// The window that shows a Window's shadow layer: a frameless, click-through, translucent
// top-level window owned by the host (destroyed with it), kept at the layer's place and
// showing the layer's pixels with their alpha. Without a compositing manager the desktop
// shows the pixels' premultiplied colours over black instead of blending them.
#include <QImage>
#include <QWidget>

#include "platform/ui/window.h"

namespace brisklet::platform {

class ShadowWidget : public QWidget {
 public:
  explicit ShadowWidget(QWidget* host);
  // Brings the widget in line with the layer: place, pixels, shown or hidden. Keeps it below
  // the host.
  void Apply(const ShadowLayer& layer);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* host_;
  QImage image_;
  const PixelImage* shown_ = nullptr;
};

}  // namespace brisklet::platform
