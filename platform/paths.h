#pragma once
// The folders the program uses, as the file system's bytes ending in "/" (never GBK texts:
// see native_path.h). They are computed from the environment at every call (tests point them
// at temp folders) and are not created here; writers create what they need (WriteIniString,
// WriteWholeFile).
#include <string>

namespace brisklet::platform {

// $HOME, else the home folder of the user's passwd entry, else "/" (UTF-8, no trailing "/"
// unless it is the root).
std::string HomeFolderNative();

// The settings folder: $XDG_CONFIG_HOME/brisklet/ (default ~/.config/brisklet/).
std::string SettingsFolder();

// The folder autostart entries go to: $XDG_CONFIG_HOME/autostart/.
std::string AutostartFolder();

// The desktop: XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs ("$HOME/…" or an absolute
// path), else the environment variable XDG_DESKTOP_DIR, else ~/Desktop/.
std::string DesktopFolder();

// The cache folder: $XDG_CACHE_HOME/brisklet/ (default ~/.cache/brisklet/).
std::string CacheFolder();

// The program's private state: $XDG_STATE_HOME/brisklet/ (default ~/.local/state/brisklet/).
// Made private (EnsurePrivateFolder) by whoever writes there.
std::string StateFolder();

// The runtime folder for marks that end with the session: $XDG_RUNTIME_DIR/, else the private
// folder StateFolder() + "run/" (never a shared folder such as /tmp, where another user could
// take a predictable name first).
std::string RuntimeFolder();
// Whether RuntimeFolder() is $XDG_RUNTIME_DIR (false: the private fallback).
bool HasSessionRuntimeFolder();

// Makes `folder` (and its missing parents) and checks it is one only this user can enter: a
// real folder (not a symbolic link), owned by the user, with no access for group or others
// (taken away when the user's own folder has it). False when it cannot be made or is not such
// a folder: nothing may then be written there.
[[nodiscard]] bool EnsurePrivateFolder(const std::string& folder);

// The program's own file (from /proc/self/exe), its folder (ending in "/") and its file
// name. Empty when the link cannot be read.
std::string ProgramPath();
std::string ProgramFolder();
std::string ProgramFileName();

}  // namespace brisklet::platform
