#pragma once
// The program's command line: `brisklet` alone starts the tray program; `brisklet get …`,
// `brisklet --version` and `brisklet --help` (`-h`) run in the terminal and end. Anything else
// is a usage error: one line on stderr that names it and points to `--help`, status 2 — the
// tray program (and its autostart entry) never starts for a command line it did not ask for.
#include <optional>

namespace brisklet::frontend {

// The exit status of a terminal command, or nothing when the tray program is to start.
std::optional<int> RunProgramCommand(int argc, char** argv);

// The usage of every command of the program, as `brisklet --help` prints it.
const char* ProgramUsage();

}  // namespace brisklet::frontend
