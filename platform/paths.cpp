/*
 * Works out the program's folders from the XDG base-directory variables, falling back to folders
 * under home, as UTF-8 paths ending in "/". The desktop comes from user-dirs.dirs first, then from
 * the XDG_DESKTOP_DIR variable, then from ~/Desktop. EnsurePrivateFolder makes a folder that only
 * the user can reach and checks it, and the program's own path is read from /proc/self/exe.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/whole_file.h"

namespace brisklet::platform {
namespace {

// An XDG base-directory variable counts only when it holds an absolute path.
std::string EnvFolder(const char* name) {
  const char* value = std::getenv(name);
  // A relative value is ignored, so XDG_CONFIG_HOME=cfg falls back to ~/.config.
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}

// UTF-8, ending in "/".
std::string ConfigHomeNative() {
  const std::string configured = EnvFolder("XDG_CONFIG_HOME");
  // Adding the slash to home first keeps a root home from giving "//.config": "/" gives
  // "/.config/".
  return WithSlash(configured.empty() ? WithSlash(HomeFolderNative()) + ".config" : configured);
}

std::string CacheHomeNative() {
  const std::string configured = EnvFolder("XDG_CACHE_HOME");
  return WithSlash(configured.empty() ? WithSlash(HomeFolderNative()) + ".cache" : configured);
}

// A value of user-dirs.dirs: a double-quoted "$HOME/…" or absolute path, with backslash
// escapes. Empty when the value has another form.
std::string UserDirValue(std::string_view raw) {
  while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
  if (raw.empty() || raw.front() != '"') return {};
  std::string value;
  for (std::size_t i = 1; i < raw.size(); ++i) {
    // A backslash takes the next character as it is, so \" stays in the value. The first unescaped
    // quote ends the value and the rest of the line is ignored.
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      value.push_back(raw[++i]);
    } else if (raw[i] == '"') {
      break;
    } else {
      value.push_back(raw[i]);
    }
  }
  constexpr std::string_view kHome = "$HOME";
  // "$HOME/Desktop" gives home + "/Desktop". "$HOMEDIR" is not the variable and, not being
  // absolute, gives empty.
  if (value.compare(0, kHome.size(), kHome) == 0 &&
      (value.size() == kHome.size() || value[kHome.size()] == '/')) {
    return HomeFolderNative() + value.substr(kHome.size());
  }
  return value.size() > 0 && value[0] == '/' ? value : std::string();
}

std::string DesktopFromUserDirs() {
  const auto content = ReadWholeFile(ConfigHomeNative() + "user-dirs.dirs");
  if (!content) return {};
  std::string found;
  std::string_view rest = *content;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view kKey = "XDG_DESKTOP_DIR=";
    // Only lines that start with the key after leading blanks count, so a line such as "#
    // XDG_DESKTOP_DIR=" never matches.
    if (line.substr(0, kKey.size()) == kKey) found = UserDirValue(line.substr(kKey.size()));
  }
  return found;  // the last assignment wins, as when the shell reads the file
}

std::string ProgramPathNative() {
  std::vector<char> buf(4096);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // n equal to the buffer size may mean the path was cut off, so the buffer grows fourfold
    // (4096, 16384, 65536, 262144) before giving up.
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), n);
    buf.resize(buf.size() * 4);
  }
  return {};
}

}  // namespace

std::string HomeFolderNative() {
  std::string home = EnvFolder("HOME");
  if (home.empty()) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        entry.pw_dir != nullptr && entry.pw_dir[0] == '/') {
      home = entry.pw_dir;
    }
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // Trailing slashes are trimmed except for a lone "/", and with no usable home the root is
  // returned.
  return home.empty() ? "/" : home;
}

std::string SettingsFolder() { return ConfigHomeNative() + "brisklet/"; }

std::string AutostartFolder() { return ConfigHomeNative() + "autostart/"; }

std::string DesktopFolder() {
  std::string desktop = DesktopFromUserDirs();
  if (desktop.empty()) desktop = EnvFolder("XDG_DESKTOP_DIR");
  if (desktop.empty()) desktop = WithSlash(HomeFolderNative()) + "Desktop";
  return WithSlash(desktop);
}

std::string CacheFolder() { return CacheHomeNative() + "brisklet/"; }

std::string StateFolder() {
  const std::string configured = EnvFolder("XDG_STATE_HOME");
  return WithSlash(configured.empty() ? WithSlash(HomeFolderNative()) + ".local/state"
                                      : configured) +
         "brisklet/";
}

std::string RuntimeFolder() {
  const std::string runtime = EnvFolder("XDG_RUNTIME_DIR");
  // Without XDG_RUNTIME_DIR the runtime folder is run/ inside the state folder; it is not created
  // here.
  return runtime.empty() ? StateFolder() + "run/" : WithSlash(runtime);
}

bool HasSessionRuntimeFolder() { return !EnvFolder("XDG_RUNTIME_DIR").empty(); }

bool EnsurePrivateFolder(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return false;
  // Every missing component is made 0700; components that exist are left as they are.
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    // For "/a/b/" this makes "/a" and then "/a/b". EEXIST is accepted whatever the entry is,
    // because the open below checks it.
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos || slash + 1 >= folder.size()) break;
  }
  // Opened without following a link, then checked through the descriptor: what is checked is
  // what is used.
  // (A trailing "/" would make the kernel follow a link in the last component.)
  std::string last = folder;
  while (last.size() > 1 && last.back() == '/') last.pop_back();
  const int fd = ::open(last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The folder must be a directory owned by the effective user. Group and other bits are then
  // cleared through the same descriptor.
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, st.st_mode & 0700) == 0;
  ::close(fd);
  return ok;
}

std::string ProgramPath() { return ProgramPathNative(); }

std::string ProgramFolder() {
  const std::string path = ProgramPath();
  const std::size_t slash = path.rfind('/');
  // Keeps the final slash: "/usr/bin/x" gives "/usr/bin/". A path without a slash, such as an
  // empty one, gives empty.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ProgramFileName() {
  const std::string path = ProgramPath();
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

}  // namespace brisklet::platform
