/*
 * Keeps a copy of the bytes together with a decoder picture built from them. Release empties both
 * and the cached size, and LoadFromBytes always releases before it decodes. The size is read from
 * the picture only on the first Width, Height or Size call, then cached in width_ and height_.
 */
#include "platform/image/memory_image.h"

#include "platform/image/image_impl.h"

namespace brisklet::platform::image {

MemoryImage::MemoryImage() = default;
MemoryImage::~MemoryImage() = default;

void MemoryImage::Release() {
  picture_.reset();
  memory_.clear();
  memory_.shrink_to_fit();
  width_ = 0;
  height_ = 0;
}

bool MemoryImage::LoadFromBytes(const Bytes& bytes) {
  Release();
  if (bytes.size() < 5) return false;
  memory_ = bytes;
  auto picture = std::make_unique<Picture>();
  if (!picture->image.loadFromData(memory_.data(), static_cast<int>(memory_.size()))) return false;
  picture_ = std::move(picture);
  return true;
}

void MemoryImage::Size(int& width, int& height) {
  // width_ == 0 means the cache is not filled yet. A picture reporting a zero side is released, so
  // later calls return 0 without asking the decoder again.
  if (picture_ && width_ == 0) {
    width_ = picture_->image.width();
    height_ = picture_->image.height();
    if (width_ == 0 || height_ == 0) Release();
  }
  width = width_;
  height = height_;
}

int MemoryImage::Width() {
  int w = 0, h = 0;
  if (picture_ && width_ == 0) Size(w, h);
  return width_;
}

int MemoryImage::Height() {
  int w = 0, h = 0;
  if (picture_ && height_ == 0) Size(w, h);
  return height_;
}

}  // namespace brisklet::platform::image
