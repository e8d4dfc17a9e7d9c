#pragma once
// Where a job keeps its state in its save folder, so that the next run of the same address
// into the same folder finds it: the hidden temporary file (`.brisklet-<key>.part`) and the
// control record beside it (`.brisklet-<key>.resume`), named by ResumeKey. The temporary
// file is held open with a lock for the whole job: a second job of the same address at the
// same time cannot take it and gets a name of its own instead (UniqueTag), which it neither
// resumes nor leaves for a later run.
#include <cstdint>
#include <optional>
#include <string>

#include "download/control_record.h"
#include "platform/fs/file.h"

namespace brisklet::download {

struct JobState {
  std::string tag;          // ResumeKey, or a UniqueTag when another job holds the key
  bool resumable = false;   // the key is this job's: its record may be read and written
  platform::fs::File data;  // the temporary file, open (and locked when resumable)
  std::string dataPath;     // TemporaryPath(saveFolder, tag)
  std::string recordPath;   // the control record's path (resumable jobs only)
  int error = 0;            // the data file could not be opened: the errno
};

// `saveFolder` (GBK) ends in "/" and exists. The data file keeps whatever an earlier run left:
// the caller continues it or starts it afresh.
[[nodiscard]] JobState ClaimJobState(const std::string& saveFolder, int engine,
                                     const std::string& url);

// The record an earlier run of this download left, as far as it may be trusted now
// (TrustedRecord): only for a resumable state, a whole record of the same engine, address,
// size and validator, and a server that gives a validator at all (without one a changed file
// of the same size could not be told apart). Any other record is removed.
std::optional<ControlRecord> PreviousRecord(const JobState& state, int engine,
                                            const std::string& url, std::int64_t fileSize,
                                            const std::string& validator);

// "<folder>.brisklet-<tag>.resume".
std::string RecordPath(const std::string& saveFolder, const std::string& tag);

}  // namespace brisklet::download
