#include "download/job_state.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "download/control_record.h"
#include "download/file_placing.h"
#include "platform/fs/file.h"
#include "platform/fs/folder.h"
#include "platform/md5.h"
#include "platform/paths.h"

namespace brisklet::download {
namespace {

constexpr std::string_view kRecordSuffix = ".resume";

std::string RecordPathOf(const std::string& stateFolder, const std::string& key) {
  return stateFolder + key + std::string(kRecordSuffix);
}

// Opens and locks the record of `key`. A job that ends removes its record while holding the
// lock: a file locked here that no longer has the name was let go by that job, and the name is
// tried again. False when another job holds it or the state folder cannot be used.
bool TakeRecord(JobState& state, const std::string& stateFolder, const std::string& key) {
  if (!platform::EnsurePrivateFolder(stateFolder)) return false;
  const std::string path = RecordPathOf(stateFolder, key);
  for (int attempt = 0; attempt < 3; ++attempt) {
    platform::fs::File file = platform::fs::File::OpenOrCreate(path);
    if (!file.IsOpen() || !file.TryLock()) return false;
    if (!file.IsAt(path)) continue;
    state.record = std::move(file);
    state.recordPath = path;
    return true;
  }
  return false;
}

// The temporary file an earlier run's record names, when it is still that file.
bool AdoptDataFile(JobState& state, const ControlRecord& found) {
  if (found.saveFolder != state.saveFolder || found.dataTag.empty()) return false;
  const std::string path = TemporaryPath(state.saveFolder, found.dataTag);
  platform::fs::File file = platform::fs::File::OpenExisting(path);
  const platform::fs::File::Identity named{found.dataDevice, found.dataInode};
  if (!file.IsOpen() || !(file.Id() == named)) return false;
  state.data = std::move(file);
  state.tag = found.dataTag;
  state.dataPath = path;
  return true;
}

// A new temporary file, made exclusively: a name anything else holds is left as it is and
// another one is taken.
void CreateDataFile(JobState& state, std::string tag) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    state.tag = tag;
    state.dataPath = TemporaryPath(state.saveFolder, tag);
    state.data = platform::fs::File::CreateNew(state.dataPath);
    state.error = state.data.IsOpen() ? 0 : state.data.LastError();
    if (state.error != EEXIST) return;
    tag = UniqueTag();
  }
}

}  // namespace

JobState ClaimJobState(const std::string& stateFolder, const std::string& saveFolder, Engine engine,
                       const std::string& url) {
  JobState state;
  state.saveFolder = saveFolder;
  const std::string key = ResumeKey(engine, url, saveFolder);
  state.resumable = TakeRecord(state, stateFolder, key);
  if (state.resumable) {
    const bool hadRecord = state.record.Size() > 0;
    state.found = LoadControlRecord(state.record);
    if (state.found && AdoptDataFile(state, *state.found)) return state;
    // A record of this key that cannot be read (cut by a lost power in every slot) was ours,
    // and so is a file of the user's own under the key's name: it goes, rather than staying
    // forever beside the download.
    if (!state.found && hadRecord) {
      const std::string path = TemporaryPath(saveFolder, key);
      if (platform::fs::File::OpenExisting(path).IsOpen()) platform::fs::RemoveFile(path);
    }
    state.found.reset();
    ForgetRecord(state);
  }
  CreateDataFile(state, state.resumable ? key : UniqueTag());
  return state;
}

std::optional<ControlRecord> PreviousRecord(JobState& state, Engine engine, const std::string& url,
                                            std::int64_t fileSize, const std::string& validator) {
  if (!state.resumable || !state.found) return {};
  if (validator.empty() || !RecordMatches(*state.found, engine, url, fileSize, validator)) {
    ForgetRecord(state);
    return {};
  }
  return TrustedRecord(*state.found, CurrentBootId());
}

void ForgetRecord(JobState& state) {
  if (state.record.IsOpen()) (void)state.record.SetSize(0);
}

ControlRecord NewRecord(const JobState& state, Engine engine, const std::string& url,
                        std::int64_t fileSize, const std::string& validator) {
  ControlRecord record;
  record.seq = state.found ? state.found->seq : 0;  // the new saves outrank the old ones
  record.engine = engine;
  record.url = url;
  record.saveFolder = state.saveFolder;
  record.dataTag = state.tag;
  const platform::fs::File::Identity id = state.data.Id();
  record.dataDevice = id.device;
  record.dataInode = id.inode;
  record.fileSize = fileSize;
  record.validator = validator;
  record.bootId = CurrentBootId();
  return record;
}

Placed PlaceJobFile(const platform::fs::File& data, const std::string& temp,
                    const std::string& folder, const std::string& name) {
  if (!data.IsAt(temp)) return {{}, EPERM};
  Placed placed = PlaceFinishedFile(temp, folder, name);
  if (placed.error == 0 && !data.IsAt(placed.path)) {
    // Swapped in between the check and the move: what went to the final name is not ours to
    // keep there.
    platform::fs::RemoveFile(placed.path);
    return {{}, EPERM};
  }
  return placed;
}

std::string ChecksumProblem(platform::fs::File& data, const std::string& algorithm,
                            const std::string& hex) {
  if (hex.empty()) return {};
  platform::Digest digest(algorithm);
  if (!digest.Valid()) return "no digest " + algorithm;
  const std::int64_t size = data.Size();
  std::vector<char> buffer(1 << 20);
  for (std::int64_t at = 0; at < size;) {
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), size - at));
    if (!data.ReadAt(at, buffer.data(), n)) return "the file could not be read for its digest";
    digest.Update(buffer.data(), n);
    at += static_cast<std::int64_t>(n);
  }
  const std::string got = digest.FinalHex();
  return got == hex ? std::string() : "the file's " + algorithm + " is " + got + ", not " + hex;
}

int SweepJobStates(const std::string& stateFolder, const std::string& partsRoot,
                   std::chrono::seconds maxAge) {
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr)) - maxAge.count();
  int swept = 0;
  for (const std::string& name : platform::fs::FolderNames(stateFolder)) {
    if (name.size() <= kRecordSuffix.size() || !name.ends_with(kRecordSuffix)) continue;
    const std::string path = stateFolder + name;
    platform::fs::File file = platform::fs::File::OpenExisting(path);
    if (!file.IsOpen() || file.ModifiedTime() > before || !file.TryLock()) continue;
    if (std::optional<ControlRecord> record = LoadControlRecord(file)) {
      JobState old;
      old.saveFolder = record->saveFolder;
      if (AdoptDataFile(old, *record)) platform::fs::RemoveFile(old.dataPath);
      // Engine 0's parts: "<name>.<tag>/" (or "<tag>/" for a long name) under the root.
      for (const std::string& folder : platform::fs::FolderNames(partsRoot))
        if (folder == record->dataTag || folder.ends_with("." + record->dataTag))
          platform::fs::RemoveTreeInside(partsRoot, partsRoot + folder + "/");
    }
    platform::fs::RemoveFile(path);
    ++swept;
  }
  return swept;
}

std::string DefaultStateFolder() { return platform::StateFolder() + "jobs/"; }

std::string PartsRoot(std::string cacheFolder) {
  if (cacheFolder.empty() || cacheFolder.back() != '/') cacheFolder += '/';
  return cacheFolder + "临时下载文件/";
}

}  // namespace brisklet::download
