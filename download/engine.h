#pragma once

namespace brisklet::download {

// The engines: 0 fetches segments into part files and joins them; 1 writes blocks in place.
// The numbers are the ones records and settings store.
enum class Engine { PartFiles = 0, InPlace = 1 };

}  // namespace brisklet::download
