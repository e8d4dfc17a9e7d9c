#pragma once
// Paths are the file system's bytes (UTF-8 on the desktops we run on) from the moment they are
// read (XDG variables, user-dirs.dirs, HOME, a command line) to the system call: they never
// pass through GBK, which cannot hold "Área de Trabalho" or /home/jörg.
//
// The system's texts are GBK. A name that comes from one of them (a folder or file name of the
// program) becomes part of a path only through NameInPath. A file name a server gave is never
// made a GBK text on its way to the disk: it is decoded straight to UTF-8. A window that shows
// a path or a name converts it for display (a character GBK cannot hold shows as "?") and never
// uses that text to reach a file.
#include <string>
#include <string_view>

namespace brisklet::platform {

// The file system's bytes for a GBK name that becomes part of a path.
std::string NameInPath(std::string_view gbkName);

}  // namespace brisklet::platform
