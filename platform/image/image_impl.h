#pragma once
// Inside platform/image only: the decoded picture is a QImage.
#include <QImage>

#include "platform/image/memory_image.h"

namespace brisklet::platform::image {

struct MemoryImage::Picture {
  QImage image;
};

}  // namespace brisklet::platform::image
