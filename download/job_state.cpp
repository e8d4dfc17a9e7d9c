#include "download/job_state.h"

#include "download/control_record.h"
#include "download/job_pieces.h"
#include "platform/fs/file.h"

namespace brisklet::download {

std::string RecordPath(const std::string& saveFolder, const std::string& tag) {
  return saveFolder + ".brisklet-" + tag + ".resume";
}

std::optional<ControlRecord> PreviousRecord(const JobState& state, int engine,
                                            const std::string& url, std::int64_t fileSize,
                                            const std::string& validator) {
  if (!state.resumable) return {};
  std::optional<ControlRecord> record = LoadControlRecord(state.recordPath);
  if (!record || validator.empty() || !RecordMatches(*record, engine, url, fileSize, validator)) {
    platform::fs::RemoveFile(state.recordPath);
    return {};
  }
  return TrustedRecord(std::move(*record), CurrentBootId());
}

JobState ClaimJobState(const std::string& saveFolder, int engine, const std::string& url) {
  JobState state;
  state.tag = ResumeKey(engine, url, saveFolder);
  state.dataPath = TemporaryPath(saveFolder, state.tag);
  // A job that ends removes or renames its file while holding the lock: a file locked here
  // that no longer has the name was let go by that job, and the name is tried again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    state.data = platform::fs::File::OpenOrCreate(state.dataPath);
    if (!state.data.IsOpen()) break;
    if (!state.data.TryLock()) break;
    if (!state.data.IsAt(state.dataPath)) continue;
    state.resumable = true;
    state.recordPath = RecordPath(saveFolder, state.tag);
    return state;
  }
  state.data = platform::fs::File();
  state.tag = UniqueTag();
  state.dataPath = TemporaryPath(saveFolder, state.tag);
  state.data = platform::fs::File::Create(state.dataPath);
  state.error = state.data.IsOpen() ? 0 : state.data.LastError();
  return state;
}

}  // namespace brisklet::download
