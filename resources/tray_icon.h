#pragma once
// The program's icon, drawn in code: a rounded blue square with a white arrow pointing down
// onto a white bar. The tray shows it at 16×16; the icon theme gets it at every usual size
// (and as brisklet.svg, the same drawing by hand).
#include "platform/bytes.h"

namespace brisklet::resources {

// The icon at size×size pixels (1 to 1024), one 32-bit (RGBA) image, as PNG bytes.
Bytes IconPng(int size);
// IconPng(16).
Bytes TrayIconPng();

}  // namespace brisklet::resources
