#include "platform/instance_mark.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "platform/md5.h"
#include "platform/paths.h"

namespace brisklet::platform {
namespace {

std::string HexOf(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kHex[c >> 4]);
    hex.push_back(kHex[c & 0x0F]);
  }
  return hex;
}

// A short text as it stands in a file name: its hexadecimal form, or its digest when long,
// to stay inside NAME_MAX.
std::string FileNamePart(std::string_view text, std::size_t maxBytes) {
  return text.size() <= maxBytes ? HexOf(text) : "md5-" + Md5Hex(text);
}

// The user's id is part of the name: /tmp is shared by every user, and an instance of one
// user must not stop another's. So is the session: the runtime folder is the user's, shared
// by all of the user's sessions, and each graphical session gets its own tray program.
// Without a session runtime folder the mark lives in the user's private state folder, which a
// home shared over the network shares between machines: there the host is part of the name, so
// display :0 of one machine does not keep display :0 of another from starting.
std::string MarkPath(std::string_view name) {
  std::string session = SessionName();
  if (!HasSessionRuntimeFolder()) {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    session = std::string(host) + "/" + session;
  }
  return RuntimeFolder() + "brisklet-" + std::to_string(::getuid()) + "-" + FileNamePart(name, 64) +
         "-" + FileNamePart(session, 32) + ".lock";
}

}  // namespace

std::string SessionName() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) return std::string("wayland:") + wayland;
  const char* x = std::getenv("DISPLAY");
  if (!x || !*x) return "";
  // ":0", ":0.0" and "unix:0" name the same display: host "unix" is the local one, and the
  // screen after the display number is one screen of it.
  std::string display = x;
  const std::size_t colon = display.rfind(':');
  if (colon == std::string::npos) return "x11:" + display;
  std::string host = display.substr(0, colon);
  std::string number = display.substr(colon + 1);
  if (host == "unix") host.clear();
  if (const std::size_t dot = number.find('.'); dot != std::string::npos) number.resize(dot);
  return "x11:" + host + ":" + number;
}

bool TryAcquireInstanceMark(std::string_view name) {
  static std::mutex mutex;
  static std::set<std::string> held;  // marks whose lock this process keeps open
  static pid_t holder = 0;            // the process that filled `held`; a forked child
                                      // inherits the set but is not that process
  std::lock_guard<std::mutex> lock(mutex);
  if (holder != ::getpid()) {
    held.clear();
    holder = ::getpid();
  }
  const std::string path = MarkPath(name);
  if (held.count(path) > 0) return true;
  // The private fallback is made on first use; one that is not private guards nothing.
  if (!HasSessionRuntimeFolder() && !EnsurePrivateFolder(RuntimeFolder())) return true;

  // O_NOFOLLOW: in a shared /tmp a planted link must not make us open another file.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const bool heldElsewhere = errno == EWOULDBLOCK;
    ::close(fd);
    return !heldElsewhere;
  }
  held.insert(path);  // the descriptor stays open, and the lock held, until the process ends
  return true;
}

}  // namespace brisklet::platform
