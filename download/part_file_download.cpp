#include "download/part_file_download.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "download/file_name.h"
#include "download/job_pieces.h"
#include "download/job_state.h"
#include "download/range_fetch.h"
#include "download/record_keeper.h"
#include "download/segment_plan.h"
#include "download/write_buffer.h"
#include "platform/codepage.h"
#include "platform/fs/file.h"
#include "platform/fs/folder.h"

namespace brisklet::download {

// What the job shares with its segment tasks. It lives on the job's thread until no task is
// left: every task holds a ticket, and the last ticket to go (run or dropped unrun by the pool)
// wakes the job.
struct PartFileDownload::Shared {
  std::string url;
  std::string partFolder;
  std::string validator;
  std::int64_t fileSize = 0;
  std::int64_t segmentCount = 0;
  RetryRule retry;

  std::mutex lock;                  // guards the fields below and every piece event
  std::condition_variable changed;  // a task ended, or a segment completed
  int pending = 0;                  // tasks submitted and not yet gone
  std::int64_t completed = 0;
  FailReason failure = FailReason::None;  // the first failure wins
  std::string failureDetail;               // and says what it was (JobResult::detail)

  std::mutex bytesLock;  // byte events one at a time, in the order of their counts
  std::int64_t bytesDone = 0;

  // An earlier run's bytes of each segment (by part number) still to be joined; empty: none.
  std::vector<std::int64_t> resumed;
  RecordKeeper* keeper = nullptr;  // the control record, for a resumable job
};

namespace {

std::string PartPath(const std::string& folder, std::int64_t index) {
  return folder + std::to_string(index) + ".ling";
}

// How long a durable save waits for the next: a lost power costs at most about this much.
constexpr std::chrono::seconds kDurableEvery{3};

// What of segment `index` an earlier run left that may be kept, and the part made ready for
// its worker: the whole segment as "<n>.ling", else the kept bytes as "<n>.ling.tmp". Within
// the same boot every byte its file holds counts (a killed process loses nothing written);
// after a reboot only the `durable` bytes the record names.
std::int64_t KeepPart(const std::string& folder, std::int64_t index, std::int64_t length,
                      std::int64_t durable, bool sameBoot) {
  const std::string part = PartPath(folder, index);
  const std::string temp = part + ".tmp";
  std::int64_t size = platform::fs::FileSize(part);
  if (size >= 0) platform::fs::RemoveFile(temp);
  else size = platform::fs::FileSize(temp);
  if (size <= 0) return 0;
  const std::int64_t kept = std::min(size, sameBoot ? length : std::min(durable, length));
  if (kept == length) {
    if (platform::fs::FileSize(part) == length) return kept;
    return platform::fs::RenameFile(temp, part) ? kept : 0;
  }
  if (platform::fs::FileSize(part) >= 0 && !platform::fs::RenameFile(part, temp)) return 0;
  if (!platform::fs::TruncateFile(temp, kept)) {
    platform::fs::RemoveFile(temp);
    return 0;
  }
  return kept;
}

// Joins the parts, in order, into the job's temporary file while the download runs: a part is
// appended (and removed) as soon as it and every part before it are on disk, so little copying
// is left when the last segment arrives. The temporary file becomes the final one only when
// every part was there with exactly its bytes: the final name never holds a partial file.
class PartMerger {
 public:
  // `out` is the job's temporary file, open; its first `joined` bytes are the segments before
  // segment `next` (0-based), joined by an earlier run. `keeper` (may be null) learns of every
  // part joined.
  PartMerger(const std::vector<SegmentTask>& plan, std::int64_t fileSize, std::string partFolder,
             std::string temp, platform::fs::File out, std::int64_t joined, std::size_t next,
             RecordKeeper* keeper)
      : plan_(plan),
        fileSize_(fileSize),
        partFolder_(std::move(partFolder)),
        temp_(std::move(temp)),
        out_(std::move(out)),
        next_(next),
        keeper_(keeper) {
    failed_ = !out_.IsOpen() || !out_.ContinueAt(joined);
    if (failed_) problem_ = FileProblem(temp_, out_.LastError());
  }
  ~PartMerger() {
    // A stopped job keeps its file for a later run; anything else that did not finish goes,
    // removed while still open so no other job takes it meanwhile.
    if (!done_ && !keep_) platform::fs::RemoveFile(temp_);
    (void)out_.Close();
  }
  // The temporary file stays when the merger ends (a stop of a resumable job).
  void Keep() { keep_ = true; }

  // Appends every complete part that is next in order. False once a write failed.
  bool AppendReady() {
    while (!failed_ && next_ < plan_.size()) {
      const SegmentTask& task = plan_[next_];
      std::string part = PartPath(partFolder_, task.index);
      std::int64_t length = SegmentLength(task, fileSize_);
      if (platform::fs::FileSize(part) != length) break;  // not here yet
      failed_ = !out_.AppendFile(part, length);
      if (failed_) problem_ = FileProblem(temp_, out_.LastError());
      if (failed_) break;
      // The record says the part is joined before the part goes: a kill in between joins it
      // again from the part, never loses it.
      if (keeper_) keeper_->Joined(out_.AppendedSize(), task.start);
      platform::fs::RemoveFile(part);
      ++next_;
    }
    return !failed_;
  }

  // Appends what is left and places the file under `name` in `folder` (or the first free
  // numbered name); the final path when it holds every byte, else empty.
  std::string Finish(const std::string& folder, const std::string& name) {
    AppendReady();
    const bool ok = !failed_ && next_ == plan_.size() && out_.AppendedSize() == fileSize_;
    if (!ok) {
      if (problem_.empty()) problem_ = FileProblem(temp_, 0);
      return {};
    }
    if (keeper_) keeper_->Remove();  // the file is no longer anyone's state
    // Placed while still open (and locked): no other job can take the name meanwhile.
    Placed placed = PlaceFinishedFile(temp_, folder, name);
    done_ = placed.error == 0;
    if (!done_) {
      problem_ = FileProblem(folder + name, placed.error);
      return {};
    }
    if (!out_.Close()) {
      problem_ = FileProblem(placed.path, out_.LastError());
      platform::fs::RemoveFile(placed.path);  // ours, and not known to be whole
      return {};
    }
    return placed.path;
  }

  // What went wrong with the file, once AppendReady or Finish failed.
  const std::string& Problem() const { return problem_; }

 private:
  const std::vector<SegmentTask>& plan_;
  const std::int64_t fileSize_;
  const std::string partFolder_, temp_;
  std::string problem_;
  platform::fs::File out_;
  std::size_t next_ = 0;
  RecordKeeper* const keeper_;
  bool failed_ = false;
  bool done_ = false;
  bool keep_ = false;
};

// Held by every task; its end, wherever the task ends, tells the job.
class Ticket {
 public:
  explicit Ticket(PartFileDownload::Shared& shared) : shared_(shared) {}
  ~Ticket() {
    std::lock_guard lock(shared_.lock);
    shared_.pending -= 1;
    shared_.changed.notify_all();  // under the lock: the job may go as soon as it is released
  }
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;

 private:
  PartFileDownload::Shared& shared_;
};

enum class Attempt { Done, Retry, WriteFailed, Changed, Stopped };

const char kChangedProblem[] = "the file changed on the server during the download";

// "segment 3: HTTP 503 Service Unavailable": the last attempt's problem, when all failed.
std::string PieceProblem(std::int64_t index, const std::string& problem) {
  return "segment " + std::to_string(index) + " gave up: " +
         (problem.empty() ? std::string("no whole reply") : problem);
}

}  // namespace

PartFileDownload::PartFileDownload(JobSettings settings, pool::WorkerPool& pool)
    : DownloadJob(std::move(settings)), pool_(pool) {}

PartFileDownload::~PartFileDownload() {
  Stop();
  Wait();
}

JobResult PartFileDownload::Run() {
  const int threads = settings_.threads;
  pool_.Start(threads);  // a running pool keeps its limits

  Probe probe = ProbeByRange(settings_.url, StopFlag());
  if (Stopping()) return {Outcome::Stopped};
  const std::string name = SafeFileName(JobFileName(probe.contentDisposition, settings_.url));
  if (probe.fileSize < 0 && probe.streamable) return StreamSingle(name, probe.lengthHint);
  if (probe.fileSize < 0) return {Outcome::NoFileData, FailReason::None, {}, -1, probe.problem};
  const std::int64_t fileSize = probe.fileSize;
  EmitProbed(fileSize, name);

  JobResult failed{Outcome::Failed, FailReason::WriteFailed, {}, fileSize};
  std::string saveFolder = settings_.saveFolder;
  if (!EnsureFolder(saveFolder)) {  // before the part folder: nothing to clear
    failed.detail = FileProblem(saveFolder, errno);
    return failed;
  }
  std::string cacheFolder = settings_.cacheFolder;
  if (cacheFolder.empty() || cacheFolder.back() != '/') cacheFolder += '/';
  const std::string partsRoot = cacheFolder + platform::Gbk("临时下载文件/");
  JobState state = ClaimJobState(saveFolder, static_cast<int>(Engine::PartFiles), settings_.url);
  // The job's own folder, named by its state's tag: the next run of the same download finds
  // it, another job at the same time has another tag. A very long name is left out, so the
  // folder's name stays within the file system's limit.
  Shared shared;
  shared.partFolder =
      partsRoot + (name.size() <= 100 ? name + "." : std::string()) + state.tag + "/";
  std::optional<ControlRecord> previous = PreviousRecord(
      state, static_cast<int>(Engine::PartFiles), settings_.url, fileSize, probe.validator);
  // The plan of the earlier run, so its parts fit whatever the thread count is now.
  segmentSize_ = previous && previous->segmentSize > 0 ? previous->segmentSize
                                                       : PlanSegmentSize(fileSize, threads);
  const std::vector<SegmentTask> plan = PlanSegments(fileSize, segmentSize_);
  std::size_t next = 0;  // the first segment not yet in the joined file
  if (previous) {
    while (next < plan.size() && plan[next].start < previous->joined) ++next;
    const std::int64_t at = next < plan.size() ? plan[next].start : fileSize;
    if (at != previous->joined || state.data.Size() < previous->joined) previous.reset();
  }
  if (!previous) {
    // Afresh: nothing of an earlier run stays.
    platform::fs::RemoveTreeInside(partsRoot, shared.partFolder);
    next = 0;
  }
  if (!state.data.IsOpen() || !EnsureFolder(shared.partFolder)) {
    failed.detail = state.data.IsOpen() ? FileProblem(shared.partFolder, errno)
                                        : FileProblem(state.dataPath, state.error);
    platform::fs::RemoveTreeInside(partsRoot, shared.partFolder);
    platform::fs::RemoveFile(state.dataPath);
    if (state.resumable) platform::fs::RemoveFile(state.recordPath);
    return failed;
  }
  shared.url = settings_.url;
  shared.validator = probe.validator;
  shared.fileSize = fileSize;
  shared.retry = {settings_.segmentAttempts, settings_.retryPauseMs};

  std::optional<RecordKeeper> keeper;
  std::int64_t already = previous ? previous->joined : 0;
  // Without a validator no later run could match the record: nothing is kept.
  if (state.resumable && !probe.validator.empty()) {
    ControlRecord record;
    record.engine = static_cast<int>(Engine::PartFiles);
    record.url = settings_.url;
    record.fileSize = fileSize;
    record.validator = probe.validator;
    record.bootId = CurrentBootId();
    record.segmentSize = segmentSize_;
    record.joined = previous ? previous->joined : 0;
    record.joinedDurable = previous ? previous->joinedDurable : 0;
    shared.resumed.assign(plan.size(), 0);
    for (std::size_t i = next; i < plan.size(); ++i) {
      const SegmentTask& task = plan[i];
      const std::int64_t length = SegmentLength(task, fileSize);
      std::int64_t kept = 0, durable = 0;
      if (previous) {
        for (const RecordPiece& p : previous->pieces) {
          if (p.id == task.index && p.start == task.start) {
            kept = p.done;
            durable = p.durable;
          }
        }
        kept = KeepPart(shared.partFolder, task.index, length, kept,
                        previous->bootId == record.bootId);
      }
      shared.resumed[i] = kept;
      already += kept;
      record.pieces.push_back({task.index, task.start, task.start + length, kept,
                               std::min(durable, kept)});
    }
    const std::string partFolder = shared.partFolder;
    keeper.emplace(
        state.recordPath, std::move(record),
        [partFolder, saveFolder] {
          return platform::fs::SyncFileSystemOf(partFolder) &&
                 platform::fs::SyncFileSystemOf(saveFolder);
        },
        false, kDurableEvery);
    keeper->Start();
    shared.keeper = &*keeper;
  }
  if (already > 0) EmitResumed(already, fileSize);
  shared.bytesDone = already;

  const std::int64_t joined = previous ? previous->joined : 0;
  JobResult result = Fetch(shared, saveFolder, state, name, plan, joined, next);
  if (result.outcome == Outcome::Stopped && keeper) {
    keeper->SaveNow(false);  // a later run continues from here
    return result;
  }
  if (keeper) keeper->Remove();
  platform::fs::RemoveTreeInside(partsRoot, shared.partFolder);
  return result;
}

JobResult PartFileDownload::Fetch(Shared& shared, const std::string& saveFolder,
                                  JobState& state, const std::string& name,
                                  const std::vector<SegmentTask>& plan, std::int64_t joined,
                                  std::size_t next) {
  shared.segmentCount = static_cast<std::int64_t>(plan.size());
  auto fail = [&](FailReason reason, const std::string& detail) {
    {
      std::lock_guard lock(shared.lock);
      if (shared.failure == FailReason::None) {
        shared.failure = reason;
        shared.failureDetail = detail;
      }
    }
    Halt();
  };
  PartMerger merger(plan, shared.fileSize, shared.partFolder, state.dataPath,
                    std::move(state.data), joined, next, shared.keeper);
  shared.completed = static_cast<std::int64_t>(next);

  for (std::size_t i = next; i < plan.size(); ++i) {
    const SegmentTask& task = plan[i];
    if (Stopping()) break;
    {
      std::lock_guard lock(shared.lock);
      shared.pending += 1;
    }
    auto ticket = std::make_shared<Ticket>(shared);
    const std::int64_t kept = shared.resumed.empty() ? 0 : shared.resumed[i];
    if (pool_.SubmitClosure([this, &shared, task, kept, ticket] {
          SegmentWorker(shared, task, kept);
        }) <= 0) {
      // The ticket went with the closure the pool refused.
      fail(FailReason::PieceGaveUp, "no worker thread could be started");
      break;
    }
  }

  // Wait for every task, joining parts as they complete; a stop ends the tasks soon.
  std::unique_lock lock(shared.lock);
  while (shared.pending != 0) {
    const std::int64_t completed = shared.completed;
    shared.changed.wait_for(lock, std::chrono::milliseconds(100),
                            [&] { return shared.pending == 0 || shared.completed != completed; });
    lock.unlock();
    if (!Stopping() && !merger.AppendReady()) fail(FailReason::WriteFailed, merger.Problem());
    lock.lock();
  }
  const FailReason failure = shared.failure;
  const std::string failureDetail = shared.failureDetail;
  lock.unlock();

  if (failure != FailReason::None)
    return {Outcome::Failed, failure, {}, shared.fileSize, failureDetail};
  if (Stopping()) {
    if (shared.keeper) merger.Keep();
    return {Outcome::Stopped, FailReason::None, {}, shared.fileSize};
  }
  const std::string finalPath = merger.Finish(saveFolder, name);
  if (finalPath.empty())
    return {Outcome::Failed, FailReason::WriteFailed, {}, shared.fileSize, merger.Problem()};
  const auto connections = std::min<std::int64_t>(settings_.threads, shared.segmentCount);
  return {Outcome::Complete, FailReason::None, finalPath, shared.fileSize, {},
          static_cast<int>(std::max<std::int64_t>(connections, 1))};
}

// SegmentWorker: one segment, retried until a reply brings exactly its bytes. Each attempt
// streams into "<n>.ling.tmp", which becomes "<n>.ling" only when it holds the whole segment,
// so a part file always means a complete segment.
void PartFileDownload::SegmentWorker(Shared& shared, const SegmentTask& task,
                                     std::int64_t kept) {
  auto fail = [&](FailReason reason, const std::string& detail) {
    {
      std::lock_guard lock(shared.lock);
      if (shared.failure == FailReason::None) {
        shared.failure = reason;
        shared.failureDetail = detail;
      }
    }
    Halt();
  };
  std::string lastProblem;
  const std::string part = PartPath(shared.partFolder, task.index);
  const std::string temp = part + ".tmp";
  const std::int64_t length = SegmentLength(task, shared.fileSize);
  auto completed = [&] {
    std::lock_guard lock(shared.lock);
    shared.completed += 1;
    EmitPieceDone(shared.completed, shared.segmentCount, shared.fileSize);
    shared.changed.notify_all();
  };
  if (kept == length && length > 0) return completed();  // whole from an earlier run
  RangeFetch fetch;
  fetch.url = shared.url;
  // An earlier run's bytes stay in the part; only the rest is asked for.
  fetch.headers = PartFileHeaders(
      shared.url, std::to_string(task.start + kept) + "-" + std::to_string(task.end), false,
      shared.validator);
  fetch.start = task.start + kept;
  fetch.expected = length - kept;
  fetch.fileSize = shared.fileSize;
  fetch.validator = shared.validator;

  for (int attempt = 0; attempt < shared.retry.attempts; ++attempt) {
    if (Stopping()) return;
    if (attempt > 0 && !shared.retry.Pause(StopFlag())) return;
    platform::fs::File file = kept > 0 ? platform::fs::File::OpenOrCreate(temp)
                                       : platform::fs::File::Create(temp);
    if (!file.IsOpen() || (kept > 0 && !file.SetSize(kept)))
      return fail(FailReason::WriteFailed, FileProblem(temp, file.LastError()));
    WriteBuffer buffer(file, kept);
    std::int64_t added = 0;
    auto write = [&](std::int64_t, const std::uint8_t* data, std::size_t n) {
      if (!buffer.Add(data, n)) return false;
      added += static_cast<std::int64_t>(n);
      // The record follows what is in the file, not what waits in the buffer.
      if (shared.keeper)
        shared.keeper->Advance(task.start,
                               kept + added - static_cast<std::int64_t>(buffer.Pending()));
      return true;
    };
    auto counted = [&](std::int64_t n) {
      std::lock_guard lock(shared.bytesLock);
      shared.bytesDone += n;
      EmitBytes(shared.bytesDone, shared.fileSize);
    };
    RangeResult r = FetchRange(fetch, write, counted, &StopFlag());
    if (!buffer.Flush()) r.outcome = RangeOutcome::WriteFailed;
    else if (shared.keeper) shared.keeper->Advance(task.start, kept + r.received);
    int fileError = file.LastError();
    bool whole = r.outcome == RangeOutcome::Complete;
    if (whole && !file.Close()) {
      whole = false;
      fileError = file.LastError();
    } else if (whole && !platform::fs::RenameFile(temp, part)) {
      whole = false;
      fileError = errno;
    }
    if (whole) return completed();
    if (r.outcome == RangeOutcome::Failed || r.outcome == RangeOutcome::Stopped) {
      // What arrived is in the part: the next attempt (or a later run) asks for the rest.
      kept += r.received;
      fetch.start = task.start + kept;
      fetch.expected = length - kept;
      fetch.headers = PartFileHeaders(
          shared.url, std::to_string(fetch.start) + "-" + std::to_string(task.end), false,
          shared.validator);
    }
    switch (r.outcome) {
      case RangeOutcome::Complete:
      case RangeOutcome::WriteFailed:
        return fail(FailReason::WriteFailed, FileProblem(temp, fileError));
      case RangeOutcome::Changed:
        return fail(FailReason::SourceChanged, kChangedProblem);
      case RangeOutcome::Stopped:
        return;
      case RangeOutcome::Failed:
        lastProblem = r.problem;
        break;
    }
  }
  if (!Stopping()) fail(FailReason::PieceGaveUp, PieceProblem(task.index, lastProblem));
}

}  // namespace brisklet::download
