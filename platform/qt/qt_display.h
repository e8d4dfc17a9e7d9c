#pragma once
// Which of Qt's platform plugins the program runs on, checked before Qt is started: Qt ends
// the process (abort) when its plugin cannot open the display, which left a login without a
// display, or a Wayland session without XWayland, with a crash at every start.
#include <string>

namespace brisklet::platform {

// See QtBackend::ChooseDisplay.
std::string ChooseQtPlatform();

// True when Qt runs on its native Wayland plugin (after the QApplication exists).
bool OnNativeWayland();

}  // namespace brisklet::platform
