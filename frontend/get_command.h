#pragma once
// `brisklet get [--engine 0|1] [--threads N] [--dir DIR] [--password PWD] LINK`: one download
// in the terminal. argv[0] is "get". Returns the process exit status (0 only when the whole file
// is on disk).
//
// LINK is classified as the link input window classifies it; a direct link runs the chosen
// engine's job, observed by a TerminalView, and the exit status comes from the job's outcome.
// Ctrl-C and SIGTERM stop the job; SIGPIPE is ignored, so a reader that goes away does not end
// the download. The terminal has no clipboard: get never touches it.
namespace brisklet::frontend {

// Exit statuses, also listed by `brisklet get --help`.
enum GetExit : int {
  kGetComplete = 0,     // the whole file is on disk
  kGetFailed = 1,       // not every byte arrived, or the file could not be written
  kGetUsage = 2,        // the command line could not be understood
  kGetShareLink = 3,    // a share link that could not be resolved (no service, no address)
  kGetNoFileData = 4,   // the address gave no file (an error status, a dead server)
  kGetInterrupted = 5,  // stopped before the end (Ctrl-C or SIGTERM)
  kGetChecksum = 6,     // every byte came, but not the digest --checksum gave
};

int RunGetCommand(int argc, char** argv);

// `brisklet get --help`'s text: the options and the exit statuses.
const char* GetUsage();

}  // namespace brisklet::frontend
