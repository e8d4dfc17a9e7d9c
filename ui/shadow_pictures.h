#pragma once
// The two stored shadow pictures: soft black shadows in 100 × 100 PNG images with alpha, drawn
// by the program itself. Small: for black shadows of size 5, large: of size 10. Their centre is
// transparent, so a picture drawn over the window's place leaves the window untouched.
//
// Each is decoded once, on first use, into a MemoryImage kept for the rest of the process
// (user-interface thread only).
#include "platform/bytes.h"
#include "platform/image/memory_image.h"

namespace brisklet::ui {

const Bytes& ShadowPngSmall();
const Bytes& ShadowPngLarge();

// The cached pictures; empty until first loaded by the shadow.
platform::image::MemoryImage& ShadowImageSmall();
platform::image::MemoryImage& ShadowImageLarge();

}  // namespace brisklet::ui
