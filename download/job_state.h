#pragma once
// Where a job keeps its state. The control record lives in the user's private state folder
// (`<state>/<key>.resume`, the folder made 0700 and checked to be the user's own), named by
// ResumeKey, so the next run of the same address into the same folder finds it. The save
// folder receives only the file being written, under a hidden temporary name
// (`.brisklet-<tag>.part`) created exclusively, and at the end the final file. A file found in
// the save folder is taken as the job's bytes only when the private record names it and it is
// still that very file (device and inode, a regular file of the user's own with one link):
// nothing a server or another user writes there is ever continued.
//
// The record file is held open with a lock for the whole job: a second job of the same address
// at the same time cannot take it and runs under a tag of its own (UniqueTag), which it neither
// resumes nor leaves for a later run.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "download/control_record.h"
#include "download/file_placing.h"
#include "platform/fs/file.h"

namespace brisklet::download {

struct JobState {
  std::string saveFolder;     // ends in "/"
  std::string tag;            // of the temporary file: ResumeKey, an earlier run's, or unique
  bool resumable = false;     // the record is this job's: it may be read and written
  platform::fs::File data;    // the temporary file, open
  std::string dataPath;       // TemporaryPath(saveFolder, tag)
  platform::fs::File record;  // the control record, open and locked (resumable jobs only)
  std::string recordPath;     // its path in the state folder
  // The record an earlier run left, when its temporary file is still here (`data` is then that
  // file, with what it holds).
  std::optional<ControlRecord> found;
  int error = 0;  // the data file could not be made: the errno
};

// `stateFolder` (ends in "/"): the private folder of records, made when missing; a folder that is
// not the user's alone leaves the job without a record (it still downloads). `saveFolder`
// (ends in "/") exists. A new temporary file is empty; an adopted one keeps what the earlier run
// left, for the caller to continue or to start afresh.
[[nodiscard]] JobState ClaimJobState(const std::string& stateFolder, const std::string& saveFolder,
                                     Engine engine, const std::string& url);

// The record an earlier run of this download left, as far as it may be trusted now
// (TrustedRecord): only a record of the same engine, address, size and validator, and a server
// that gives a validator at all (without one a changed file of the same size could not be told
// apart). Any other record is cleared.
std::optional<ControlRecord> PreviousRecord(JobState& state, Engine engine, const std::string& url,
                                            std::int64_t fileSize, const std::string& validator);

// Clears the record's slots (the record file stays, locked): what an earlier run saved can no
// longer outrank the new run's saves.
void ForgetRecord(JobState& state);

// A new record of this job: its engine, address, size and validator, and the temporary file it
// describes; its saves outrank whatever the record file held.
ControlRecord NewRecord(const JobState& state, Engine engine, const std::string& url,
                        std::int64_t fileSize, const std::string& validator);

// Moves the finished temporary file into place (PlaceFinishedFile), but only while its name
// still holds the job's own file, and checks that the final name got it: in a folder others may
// write, a file swapped in under the temporary name is never placed as the download.
[[nodiscard]] Placed PlaceJobFile(const platform::fs::File& data, const std::string& temp,
                                  const std::string& folder, const std::string& name);

// How long the state of a job nobody continues is kept.
inline constexpr std::chrono::seconds kJobStateMaxAge = std::chrono::hours(24 * 7);

// Empty when no digest is asked (`hex` empty) or the file's bytes have it; else what is wrong
// in one line ("the file's sha-256 is …, not …", or why it could not be read).
std::string ChecksumProblem(platform::fs::File& data, const std::string& algorithm,
                            const std::string& hex);

// Removes the state of jobs not continued for `maxAge`: their records, the temporary files the
// records name (while still those files) and engine 0's part folders under `partsRoot`. A record
// another job holds is left alone. Returns how many records went.
int SweepJobStates(const std::string& stateFolder, const std::string& partsRoot,
                   std::chrono::seconds maxAge);

// The default folders: `$XDG_STATE_HOME/brisklet/jobs/`, and the part folders' root under the
// cache folder.
std::string DefaultStateFolder();
std::string PartsRoot(std::string cacheFolder);

}  // namespace brisklet::download
