#include "download/part_file_download.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "download/connection_gate.h"
#include "download/file_name.h"
#include "download/job_pieces.h"
#include "download/range_fetch.h"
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
  std::optional<ConnectionGate> gate;  // how many segments are fetched at once

  std::mutex lock;                  // guards the fields below and every piece event
  std::condition_variable changed;  // a task ended, or a segment completed
  int pending = 0;                  // tasks submitted and not yet gone
  std::int64_t completed = 0;
  FailReason failure = FailReason::None;  // the first failure wins
  std::string failureDetail;               // and says what it was (JobResult::detail)

  std::mutex bytesLock;  // byte events one at a time, in the order of their counts
  std::int64_t bytesDone = 0;
};

namespace {

std::string PartPath(const std::string& folder, std::int64_t index) {
  return folder + std::to_string(index) + ".ling";
}

// Joins the parts, in order, into the job's temporary file while the download runs: a part is
// appended (and removed) as soon as it and every part before it are on disk, so little copying
// is left when the last segment arrives. The temporary file becomes the final one only when
// every part was there with exactly its bytes: the final name never holds a partial file.
class PartMerger {
 public:
  PartMerger(const std::vector<SegmentTask>& plan, std::int64_t fileSize, std::string partFolder,
             std::string temp)
      : plan_(plan),
        fileSize_(fileSize),
        partFolder_(std::move(partFolder)),
        temp_(std::move(temp)),
        out_(platform::fs::File::Create(temp_)) {
    failed_ = !out_.IsOpen();
    if (failed_) problem_ = FileProblem(temp_, out_.LastError());
  }
  ~PartMerger() {
    if (!done_) {
      (void)out_.Close();  // the temporary file goes anyway
      platform::fs::RemoveFile(temp_);
    }
  }

  // Appends every complete part that is next in order. False once a write failed.
  bool AppendReady() {
    while (!failed_ && next_ < plan_.size()) {
      const SegmentTask& task = plan_[next_];
      std::string part = PartPath(partFolder_, task.index);
      std::int64_t length = SegmentLength(task, fileSize_);
      if (platform::fs::FileSize(part) != length) break;  // not here yet
      failed_ = !out_.AppendFile(part, length);
      if (failed_) problem_ = FileProblem(temp_, out_.LastError());
      platform::fs::RemoveFile(part);
      ++next_;
    }
    return !failed_;
  }

  // Appends what is left and places the file under `name` in `folder` (or the first free
  // numbered name); the final path when it holds every byte, else empty.
  std::string Finish(const std::string& folder, const std::string& name) {
    AppendReady();
    bool ok = !failed_ && next_ == plan_.size() && out_.AppendedSize() == fileSize_;
    if (!out_.Close() && ok) {
      problem_ = FileProblem(temp_, out_.LastError());
      ok = false;
    }
    if (!ok) {
      if (problem_.empty()) problem_ = FileProblem(temp_, 0);
      return {};
    }
    Placed placed = PlaceFinishedFile(temp_, folder, name);
    done_ = placed.error == 0;
    if (!done_) problem_ = FileProblem(folder + name, placed.error);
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
  bool failed_ = false;
  bool done_ = false;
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
  segmentSize_ = PlanSegmentSize(fileSize, threads);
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
  const std::string tag = UniqueTag();
  // The job's own folder: another job of the same name has another tag. A very long name is
  // left out, so the folder's name stays within the file system's limit.
  Shared shared;
  shared.partFolder = partsRoot + (name.size() <= 100 ? name + "." : std::string()) + tag + "/";
  if (!EnsureFolder(shared.partFolder)) {
    failed.detail = FileProblem(shared.partFolder, errno);
    platform::fs::RemoveTreeInside(partsRoot, shared.partFolder);
    return failed;
  }
  shared.url = settings_.url;
  shared.validator = probe.validator;
  shared.fileSize = fileSize;
  shared.retry = {settings_.segmentAttempts, settings_.retryPauseMs};
  shared.gate.emplace(threads);

  JobResult result = Fetch(shared, saveFolder, tag, name);
  platform::fs::RemoveTreeInside(partsRoot, shared.partFolder);
  return result;
}

JobResult PartFileDownload::Fetch(Shared& shared, const std::string& saveFolder,
                                  const std::string& tag, const std::string& name) {
  const std::vector<SegmentTask> plan = PlanSegments(shared.fileSize, segmentSize_);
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
  PartMerger merger(plan, shared.fileSize, shared.partFolder, TemporaryPath(saveFolder, tag));

  for (const SegmentTask& task : plan) {
    if (Stopping()) break;
    {
      std::lock_guard lock(shared.lock);
      shared.pending += 1;
    }
    auto ticket = std::make_shared<Ticket>(shared);
    if (pool_.SubmitClosure([this, &shared, task, ticket] { SegmentWorker(shared, task); }) <= 0) {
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
  if (Stopping()) return {Outcome::Stopped, FailReason::None, {}, shared.fileSize};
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
void PartFileDownload::SegmentWorker(Shared& shared, const SegmentTask& task) {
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
  RangeFetch fetch;
  fetch.url = shared.url;
  fetch.headers =
      PartFileHeaders(shared.url, std::to_string(task.start) + "-" + std::to_string(task.end),
                      false, shared.validator);
  fetch.start = task.start;
  fetch.expected = SegmentLength(task, shared.fileSize);
  fetch.fileSize = shared.fileSize;
  fetch.validator = shared.validator;

  bool refused = false;  // the last attempt met a server at its connection limit: no pause
  for (int attempt = 0; attempt < shared.retry.attempts; ++attempt) {
    if (Stopping()) return;
    if (attempt > 0 && !refused && !shared.retry.Pause(StopFlag())) return;
    ConnectionGate::Pass pass = shared.gate->Enter(StopFlag());
    if (!pass) return;
    platform::fs::File file = platform::fs::File::Create(temp);
    if (!file.IsOpen()) return fail(FailReason::WriteFailed, FileProblem(temp, file.LastError()));
    WriteBuffer buffer(file, 0);
    auto write = [&](std::int64_t, const std::uint8_t* data, std::size_t n) {
      return buffer.Add(data, n);
    };
    auto counted = [&](std::int64_t n) {
      pass.Delivering();
      std::lock_guard lock(shared.bytesLock);
      shared.bytesDone += n;
      EmitBytes(shared.bytesDone, shared.fileSize);
    };
    RangeResult r = FetchRange(fetch, write, counted, &StopFlag());
    if (!buffer.Flush()) r.outcome = RangeOutcome::WriteFailed;
    int fileError = file.LastError();
    bool whole = r.outcome == RangeOutcome::Complete;
    if (whole && !file.Close()) {
      whole = false;
      fileError = file.LastError();
    } else if (whole && !platform::fs::RenameFile(temp, part)) {
      whole = false;
      fileError = errno;
    }
    if (whole) {
      std::lock_guard lock(shared.lock);
      shared.completed += 1;
      EmitPieceDone(shared.completed, shared.segmentCount, shared.fileSize);
      shared.changed.notify_all();
      return;
    }
    {
      std::lock_guard lock(shared.bytesLock);
      shared.bytesDone -= r.received;  // the next attempt fetches them again
    }
    platform::fs::RemoveFile(temp);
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
        refused = shared.gate->Refused(pass, r.status, r.retryAfter, StopFlag());
        if (refused) --attempt;  // not a try of its own: the server serves others meanwhile
        break;
    }
  }
  if (!Stopping()) fail(FailReason::PieceGaveUp, PieceProblem(task.index, lastProblem));
}

}  // namespace brisklet::download
