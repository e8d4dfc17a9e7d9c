/*
 * Picks what to do from the first argument. No argument gives nothing, so the tray program starts.
 * "get" hands the remaining arguments to RunGetCommand. A lone --version or --help prints to
 * stdout and returns 0. Every other first argument prints one stderr line and returns kGetUsage.
 */
#include "frontend/program_command.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "frontend/get_command.h"

namespace brisklet::frontend {
namespace {

const char kProgramUsage[] =
    "usage: brisklet              the tray program (watches the clipboard for links)\n"
    "       brisklet get [OPTIONS] LINK\n"
    "                             one download in the terminal, without the tray\n"
    "       brisklet --version    the program's version\n"
    "       brisklet --help, -h   this text\n"
    "\n";

}  // namespace

const char* ProgramUsage() {
  // Built once, on the first call; being static, the pointer returned by c_str stays valid for the
  // rest of the program.
  static const std::string usage = std::string(kProgramUsage) + GetUsage();
  return usage.c_str();
}

std::optional<int> RunProgramCommand(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view first = argv[1];
  // Passing argc - 1 and argv + 1 makes "get" the command's own argv[0].
  if (first == "get") return RunGetCommand(argc - 1, argv + 1);
  if (first == "--version" && argc == 2) {
    std::puts("brisklet " BRISKLET_VERSION);
    return kGetComplete;
  }
  if ((first == "--help" || first == "-h") && argc == 2) {
    std::fputs(ProgramUsage(), stdout);
    return kGetComplete;
  }
  // argc is at least 3 on this branch, since argc == 2 was handled above, so argv[2] exists.
  if (first == "--version" || first == "--help" || first == "-h")
    std::fprintf(stderr, "brisklet: unexpected argument '%s' after %s (see brisklet --help)\n",
                 argv[2], argv[1]);
  else if (!first.empty() && first[0] == '-')
    std::fprintf(stderr, "brisklet: unknown option '%s' (see brisklet --help)\n", argv[1]);
  else
    std::fprintf(stderr, "brisklet: unknown command '%s' (see brisklet --help)\n", argv[1]);
  return kGetUsage;
}

}  // namespace brisklet::frontend
