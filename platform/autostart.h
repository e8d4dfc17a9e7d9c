#pragma once
// Starting the program with the desktop session: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<name>.desktop, whose Exec line starts the program at its full
// path.
//
// The entry belongs to the user once it exists: desktops switch it off by writing
// "Hidden=true" or "X-GNOME-Autostart-enabled=false" into it, and a start must not undo that.
// So an existing entry is only mended: its Exec line is refreshed when the program has moved,
// a missing Name or Comment is added, and every other line stays as it is.
#include <string_view>

namespace brisklet::platform {

enum class AutostartOutcome {
  Created,    // there was no entry; a new one was written
  Refreshed,  // the entry existed; its Exec, Name or Comment lines were mended
  Kept,       // the entry existed and already starts the program: nothing written
  Failed,     // nothing written: refused arguments, an entry that cannot be read, a write error
};

// Makes sure the entry `name` ("AI" gives AI.desktop) starts the program at programPath.
// `title` and `comment` (GBK) become the entry's Name and Comment, which desktops show in
// their lists of programs started at login; `icon`, when given, its Icon (a name of the icon
// theme), written into a new entry and into one mended for another reason. A new entry is
// enabled. Fails when the name is no plain file name or a text holds a line break. Callers may
// ignore the outcome.
AutostartOutcome EnsureAutostartEntry(std::string_view name, std::string_view programPath,
                                      std::string_view title, std::string_view comment,
                                      std::string_view icon = {});

}  // namespace brisklet::platform
