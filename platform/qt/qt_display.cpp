/*
 * Picks Qt's platform plugin before the QApplication exists by actually connecting to the X
 * display or the Wayland socket, not by trusting the environment's names. ChooseQtPlatform reads
 * QT_QPA_PLATFORM, DISPLAY and the Wayland variables and probes them with CanOpenX11 and
 * CanOpenWayland. When it picks a plugin it writes QT_QPA_PLATFORM, and it returns an empty string
 * on success or a terminal message. OnNativeWayland only reads back the plugin Qt ended up on, so
 * it needs the application to exist.
 */
#include "platform/qt/qt_display.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QLibraryInfo>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace brisklet::platform {
namespace {

// An unset variable and an empty one read alike: both give "", and callers test only emptiness.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Opening the connection is the only sure test: the display may be named but gone, or refuse
// us (authorisation).
bool CanOpenX11(const std::string& display) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const bool open = connection && xcb_connection_has_error(connection) == 0;
  if (connection) xcb_disconnect(connection);
  return open;
}

// Wayland has no authorisation step: a socket that takes the connection is a compositor.
bool CanOpenWayland() {
  if (!Env("WAYLAND_SOCKET").empty()) return true;  // handed over already connected
  const std::string name = Env("WAYLAND_DISPLAY");
  if (name.empty()) return false;
  const std::string runtime = Env("XDG_RUNTIME_DIR");
  // A name starting with "/" is already a full socket path; otherwise it lives in XDG_RUNTIME_DIR,
  // and with that unset the path stays empty and the probe fails.
  const std::string path = name.front() == '/' ? name : runtime.empty() ? "" : runtime + "/" + name;
  sockaddr_un address{};
  // The terminating zero is copied too, so a path of exactly sizeof sun_path bytes would not fit;
  // hence >= rather than >.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return open;
}

bool HasWaylandPlugin() {
  const std::filesystem::path plugins =
      QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms";
  // The error_code overloads make an unreadable plugin folder count as no plugin instead of
  // throwing.
  std::error_code error;
  return std::filesystem::exists(plugins / "libqwayland-generic.so", error) ||
         std::filesystem::exists(plugins / "libqwayland-egl.so", error);
}

std::string NoX11(const std::string& display) {
  return "cannot open the X display \"" + display + "\"";
}

constexpr std::string_view kNoDisplayHint =
    "; the tray program needs a desktop session (`brisklet get` downloads without one)";

}  // namespace

std::string ChooseQtPlatform() {
  const std::string chosen = Env("QT_QPA_PLATFORM");
  const std::string x11 = Env("DISPLAY");
  const bool waylandNamed = !Env("WAYLAND_DISPLAY").empty() || !Env("WAYLAND_SOCKET").empty();
  // With xcb set by the user, an unset DISPLAY and one that cannot be opened are both errors, told
  // apart in the message.
  if (chosen == "xcb")
    return x11.empty() || !CanOpenX11(x11)
               ? (x11.empty() ? "QT_QPA_PLATFORM is xcb but DISPLAY is unset" : NoX11(x11)) +
                     std::string(kNoDisplayHint)
               : "";
  if (chosen.starts_with("wayland"))
    return CanOpenWayland() ? "" : "cannot open the Wayland display" + std::string(kNoDisplayHint);
  if (!chosen.empty()) return "";  // offscreen, vnc, a list with fallbacks: the user's choice

  // X wins over Wayland: a Wayland session whose DISPLAY opens (XWayland) gets xcb.
  if (!x11.empty() && CanOpenX11(x11)) {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return "";
  }
  if (waylandNamed && CanOpenWayland()) {
    // The plugin is looked for only when Wayland would be chosen, so an X session never needs it.
    if (!HasWaylandPlugin())
      return "a Wayland session without XWayland, and Qt's Wayland platform plugin is not "
             "installed (Debian package qt6-wayland)";
    setenv("QT_QPA_PLATFORM", "wayland", 1);
    return "";
  }
  // Failure messages follow the same order: a named DISPLAY that would not open is reported before
  // any Wayland failure.
  if (!x11.empty()) return NoX11(x11) + std::string(kNoDisplayHint);
  if (waylandNamed) return "cannot open the Wayland display" + std::string(kNoDisplayHint);
  return "no display: DISPLAY and WAYLAND_DISPLAY are unset" + std::string(kNoDisplayHint);
}

bool OnNativeWayland() {
  // Prefix match, so every plugin name beginning with "wayland" counts as native Wayland.
  return QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

}  // namespace brisklet::platform
