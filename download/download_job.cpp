#include "download/download_job.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "download/file_name.h"
#include "download/file_placing.h"
#include "download/job_engine.h"
#include "download/job_state.h"
#include "download/job_work.h"
#include "download/record_keeper.h"

namespace brisklet::download {

namespace {

// Clears a state whose job cannot go on: its temporary file and record.
void Discard(JobState& state) {
  platform::fs::RemoveFile(state.dataPath);
  if (state.resumable) platform::fs::RemoveFile(state.recordPath);
  (void)state.data.Close();
}

}  // namespace

std::string FileProblem(const std::string& path, int error) {
  // strerror's text is ASCII in the C locale the program runs in.
  return path + ": " + (error != 0 ? std::strerror(error) : "write failed");
}

// What a ranged run holds from claiming its state to its end.
struct DownloadJob::Claimed {
  JobState state;
  std::string saveFolder;
  std::string name;
  std::int64_t fileSize = 0;
  int connections = 1;
  std::optional<RecordKeeper> keeper;
};

DownloadJob::DownloadJob(JobSettings settings, std::unique_ptr<JobEngine> engine)
    : settings_(std::move(settings)),
      engine_(std::move(engine)),
      limit_(settings_.maxBytesPerSecond) {}

DownloadJob::~DownloadJob() {
  Stop();
  Wait();
}

Engine DownloadJob::Kind() const { return engine_->Kind(); }

std::string DownloadJob::ChosenName(std::string engineName) const {
  return settings_.fileName.empty() ? engineName : SafeFileName(settings_.fileName);
}

std::string DownloadJob::StateFolder() const {
  if (settings_.stateFolder.empty()) return DefaultStateFolder();
  return settings_.stateFolder.back() == '/' ? settings_.stateFolder : settings_.stateFolder + "/";
}

void DownloadJob::AddObserver(std::shared_ptr<JobObserver> observer) {
  observers_.push_back(std::move(observer));
}

void DownloadJob::Start() {
  try {
    thread_ = std::thread(&DownloadJob::RunAndFinish, this);
  } catch (const std::system_error&) {
    const JobResult failed =
        JobResult::FailedBy({FailReason::PieceGaveUp, "no thread could be started"}, -1);
    {
      std::lock_guard lock(resultMutex_);
      result_ = failed;
    }
    for (auto& o : observers_) o->OnFinished(failed);
  }
}

void DownloadJob::Stop() {
  stopAsked_ = true;
  stop_ = true;
}

void DownloadJob::Wait() {
  if (thread_.joinable()) thread_.join();
}

JobResult DownloadJob::Result() const {
  std::lock_guard lock(resultMutex_);
  return result_;
}

void DownloadJob::RunAndFinish() {
  JobResult result = Run();
  // A job stopped by its user ends as stopped, also when connections failed as they were cut.
  if (stopAsked_ && result.outcome == Outcome::Failed)
    result = JobResult::StoppedWith(result.fileSize);
  {
    std::lock_guard lock(resultMutex_);
    result_ = result;
  }
  for (auto& o : observers_) o->OnFinished(result);
}

JobResult DownloadJob::Run() {
  const Probe probe = engine_->ProbeFile(settings_, StopFlag());
  if (Stopping()) return JobResult::StoppedWith(-1);
  const std::string name = ChosenName(engine_->ServerName(settings_, probe));
  if (probe.fileSize < 0 && probe.streamable)
    return StreamSingle(name, engine_->StreamSizeHint(probe));
  if (probe.fileSize < 0) return {.outcome = Outcome::NoFileData, .detail = probe.problem};
  EmitProbed(probe.fileSize, name);
  return RunRanged(probe.validator, probe.fileSize, name);
}

JobResult DownloadJob::RunRanged(const std::string& validator, std::int64_t fileSize,
                                 const std::string& name) {
  Claimed c;
  c.saveFolder = settings_.saveFolder;
  c.name = name;
  c.fileSize = fileSize;
  if (!EnsureFolder(c.saveFolder))
    return JobResult::FailedBy(Fault::Write(c.saveFolder, errno), fileSize);
  const Engine engine = engine_->Kind();
  c.state = ClaimJobState(StateFolder(), c.saveFolder, engine, settings_.url);
  JobLayout layout{
      settings_, c.state,  c.saveFolder,
      name,      fileSize, PreviousRecord(c.state, engine, settings_.url, fileSize, validator)};
  FirstPlan plan;
  Fault laid = c.state.data.IsOpen() ? engine_->Lay(layout, plan)
                                     : Fault::Write(c.state.dataPath, c.state.error);
  if (laid) {
    Discard(c.state);
    engine_->Close(false);
    return JobResult::FailedBy(std::move(laid), fileSize);
  }
  c.connections = std::max(plan.connections, 1);
  // A record that is not continued goes: its slots could otherwise outrank the new one's.
  if (!layout.previous) ForgetRecord(c.state);
  // Without a validator no later run could match the record: nothing is kept.
  if (c.state.resumable && !validator.empty()) {
    ControlRecord record = NewRecord(c.state, engine, settings_.url, fileSize, validator);
    record.pieces = std::move(plan.recordPieces);
    engine_->FillRecord(record);
    KeeperOptions options = engine_->Keeping(c.state.data);
    const bool merge = options.mergeWhole;
    c.keeper.emplace(c.state.record, c.state.recordPath, std::move(record), std::move(options));
    if (merge) c.keeper->Compact();
    c.keeper->Start();
  }
  engine_->Attach(c.keeper ? &*c.keeper : nullptr);
  if (plan.already > 0) EmitResumed(plan.already, fileSize);
  JobWork work(*this, *engine_, {settings_.url, validator, fileSize}, plan,
               c.keeper ? &*c.keeper : nullptr);
  if (!work.Board().AllDone()) work.Run();  // an empty file is whole already
  return Finish(c, work);
}

JobResult DownloadJob::Finish(Claimed& c, JobWork& work) {
  Fault fault = work.FirstFault();
  const bool ended = !fault && !Stopping() && work.Board().AllDone();
  if (!fault && !Stopping() && (!ended || work.BytesDone() != c.fileSize))
    fault = {FailReason::PieceGaveUp, "the connections ended without every byte of the file"};
  if (!fault && !ended && c.keeper) {
    // Everything written is in the record: a later run continues from it.
    c.keeper->SaveNow(false);
    const JobResult stopped = JobResult::StoppedWith(c.fileSize, c.keeper->KeptBytes());
    c.keeper.reset();
    engine_->Close(true);
    (void)c.state.data.Close();
    return stopped;
  }
  // The record goes first: the file is then no longer anyone's state. The file is placed or
  // removed while still open and locked, so no other job can take it meanwhile.
  if (c.keeper)
    c.keeper->Remove();
  else if (c.state.resumable)
    platform::fs::RemoveFile(c.state.recordPath);  // a record nothing was kept in
  c.keeper.reset();
  if (!fault && ended) fault = engine_->Complete();
  if (!fault && ended) {
    std::string problem =
        ChecksumProblem(c.state.data, settings_.checksumAlgorithm, settings_.checksumHex);
    if (!problem.empty()) fault = {FailReason::ChecksumMismatch, std::move(problem)};
  }
  std::string finalPath;
  if (!fault && ended) {
    const Placed placed = PlaceJobFile(c.state.data, c.state.dataPath, c.saveFolder, c.name);
    if (placed.error != 0)
      fault = Fault::Write(PathInFolder(c.saveFolder, c.name), placed.error);
    else
      finalPath = placed.path;
  }
  if (!c.state.data.Close() && !finalPath.empty()) {
    fault = Fault::Write(finalPath, c.state.data.LastError());
    platform::fs::RemoveFile(finalPath);  // ours, and not known to be whole
  }
  engine_->Close(false);
  if (!fault && ended) return JobResult::Completed(finalPath, c.fileSize, c.connections);
  if (finalPath.empty()) platform::fs::RemoveFile(c.state.dataPath);  // no holes under any name
  if (fault && work.RangesIgnored()) {
    // The probe cannot always tell a server that ignores ranges: a piece tells. One connection
    // then fetches the whole file instead.
    ClearHalt();
    if (!Stopping()) return StreamSingle(c.name, c.fileSize, false);
  }
  if (!fault) return JobResult::StoppedWith(c.fileSize);
  return JobResult::FailedBy(std::move(fault), c.fileSize);
}

void DownloadJob::EmitProbed(std::int64_t fileSize, const std::string& name) {
  for (auto& o : observers_) o->OnProbed(fileSize, name);
}

void DownloadJob::EmitResumed(std::int64_t already, std::int64_t fileSize) {
  for (auto& o : observers_) o->OnResumed(already, fileSize);
}

void DownloadJob::EmitBytes(std::int64_t done, std::int64_t total) {
  for (auto& o : observers_) o->OnBytes(done, total);
}

void DownloadJob::EmitPieceDone(std::int64_t done, std::int64_t count, std::int64_t fileSize) {
  for (auto& o : observers_) o->OnPieceDone(done, count, fileSize);
}

void DownloadJob::EmitSingleConnection() {
  for (auto& o : observers_) o->OnSingleConnection();
}

}  // namespace brisklet::download
