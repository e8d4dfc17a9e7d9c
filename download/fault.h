#pragma once
// What can go wrong in a job, as one value: why (FailReason) and what, in one line.
#include <string>

namespace brisklet::download {

enum class FailReason {
  None,
  PieceGaveUp,       // a segment or block did not arrive whole within its attempts
  WriteFailed,       // a folder, part, temporary or final file could not be written
  SourceChanged,     // the server's file is no longer the one probed (size or validator differ)
  ChecksumMismatch,  // every byte came, but not the digest the caller gave
};

// "<path>: <the system's message for error>", the detail of a file that failed.
std::string FileProblem(const std::string& path, int error);

// No fault (reason None), or why a step failed and what happened (UTF-8, for a terminal: the
// HTTP status and reason, the connection error, or the system's message for a file with its
// path).
struct [[nodiscard]] Fault {
  FailReason reason = FailReason::None;
  std::string detail;

  explicit operator bool() const { return reason != FailReason::None; }
  // The file at `path` could not be written or made: `error` is the errno (0: unknown).
  static Fault Write(const std::string& path, int error) {
    return {FailReason::WriteFailed, FileProblem(path, error)};
  }
};

}  // namespace brisklet::download
