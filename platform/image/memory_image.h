#pragma once
// MemoryImage: one picture decoded from bytes held in memory (a PNG embedded in the program),
// through the toolkit's image decoder. The object keeps its own copy of the bytes for as long
// as the decoded picture lives. One thread at a time; no locking.
#include <memory>

#include "platform/bytes.h"

namespace brisklet::platform::image {

class MemoryImage {
 public:
  // The decoded picture, opaque outside platform/image.
  struct Picture;

  MemoryImage();
  ~MemoryImage();
  MemoryImage(const MemoryImage&) = delete;
  MemoryImage& operator=(const MemoryImage&) = delete;

  // Frees the picture and the bytes; the cached size becomes 0 × 0.
  void Release();
  // Releases, then decodes `bytes`. False (and no picture) when there are fewer than 5 bytes
  // or they are not a picture the decoder knows.
  [[nodiscard]] bool LoadFromBytes(const Bytes& bytes);
  // The size in pixels, cached on first use; 0 on an empty object (the decoder is not asked).
  // A picture of width or height 0 is released.
  int Width();
  int Height();
  void Size(int& width, int& height);
  // The picture; nullptr when empty.
  const Picture* Handle() const { return picture_.get(); }

 private:
  Bytes memory_;
  std::unique_ptr<Picture> picture_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace brisklet::platform::image
