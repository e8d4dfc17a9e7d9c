#pragma once
// RegisterAutostart: the program starts with the desktop session. The entry is written when
// it is missing and its Exec line refreshed when the program has moved; a user who switched
// it off (Hidden=true, X-GNOME-Autostart-enabled=false) keeps it off. A failure is ignored.
namespace brisklet::app {

// Makes sure the autostart entry "AI" ($XDG_CONFIG_HOME/autostart/AI.desktop) starts the
// program at its own full path.
void RegisterAutostart();

}  // namespace brisklet::app
