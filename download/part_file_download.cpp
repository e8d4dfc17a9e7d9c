#include "download/part_file_download.h"

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "download/file_name.h"
#include "download/job_pieces.h"
#include "download/range_board.h"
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
  std::int64_t segmentCount = 0;  // of the first plan
  RetryRule retry;
  std::unique_ptr<RangeBoard> board;  // the segments, and the pieces split from them

  std::mutex lock;                  // guards the fields below and every piece event
  std::condition_variable changed;  // a task ended, or a segment completed
  int pending = 0;                  // tasks submitted and not yet gone
  std::int64_t completed = 0;  // segments' worth of whole pieces reported so far
  int finishedPieces = 0;      // wakes the join
  FailReason failure = FailReason::None;  // the first failure wins
  std::string failureDetail;               // and says what it was (JobResult::detail)

  std::mutex bytesLock;  // byte events one at a time, in the order of their counts
  std::int64_t bytesDone = 0;
};

namespace {

std::string PartPath(const std::string& folder, std::int64_t index) {
  return folder + std::to_string(index) + ".ling";
}

// Joins the parts, in offset order, into the job's temporary file while the download runs: a
// part is appended (and removed) as soon as it and every part before it are on disk, so little
// copying is left when the last piece arrives. Pieces split off later have higher part numbers
// but join where their bytes belong. The temporary file becomes the final one only when every
// part was there with exactly its bytes: the final name never holds a partial file.
class PartMerger {
 public:
  PartMerger(const RangeBoard& board, std::int64_t fileSize, std::string partFolder,
             std::string temp)
      : board_(board),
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
    while (!failed_ && next_ < fileSize_) {
      std::optional<Claim> done = board_.DoneAt(next_);
      if (!done) break;  // not here yet
      const std::string part = PartPath(partFolder_, static_cast<std::int64_t>(done->id) + 1);
      const std::int64_t length = done->piece.Length();
      if (platform::fs::FileSize(part) != length) {
        failed_ = true;  // a done piece always has its part: something removed it
        problem_ = FileProblem(part, ENOENT);
        break;
      }
      failed_ = !out_.AppendFile(part, length);
      if (failed_) problem_ = FileProblem(temp_, out_.LastError());
      platform::fs::RemoveFile(part);
      next_ += length;
    }
    return !failed_;
  }

  // Appends what is left and places the file under `name` in `folder` (or the first free
  // numbered name); the final path when it holds every byte, else empty.
  std::string Finish(const std::string& folder, const std::string& name) {
    AppendReady();
    bool ok = !failed_ && next_ == fileSize_ && board_.AllDone() &&
              out_.AppendedSize() == fileSize_;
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
  const RangeBoard& board_;
  const std::int64_t fileSize_;
  const std::string partFolder_, temp_;
  std::string problem_;
  platform::fs::File out_;
  std::int64_t next_ = 0;  // the first byte not yet joined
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

  JobResult result = Fetch(shared, saveFolder, tag, name);
  platform::fs::RemoveTreeInside(partsRoot, shared.partFolder);
  return result;
}

JobResult PartFileDownload::Fetch(Shared& shared, const std::string& saveFolder,
                                  const std::string& tag, const std::string& name) {
  const std::vector<SegmentTask> plan = PlanSegments(shared.fileSize, segmentSize_);
  shared.segmentCount = static_cast<std::int64_t>(plan.size());
  shared.board =
      std::make_unique<RangeBoard>(SegmentPieces(plan, shared.fileSize), kMinSplitPiece);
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
  PartMerger merger(*shared.board, shared.fileSize, shared.partFolder,
                    TemporaryPath(saveFolder, tag));

  // One task per connection: each takes segments in order, then splits what is left.
  const auto workers = std::min<std::int64_t>(std::max(settings_.threads, 1), shared.segmentCount);
  for (std::int64_t i = 0; i < workers; ++i) {
    if (Stopping()) break;
    {
      std::lock_guard lock(shared.lock);
      shared.pending += 1;
    }
    auto ticket = std::make_shared<Ticket>(shared);
    if (pool_.SubmitClosure([this, &shared, ticket] { SegmentWorker(shared); }) <= 0) {
      // The ticket went with the closure the pool refused.
      fail(FailReason::PieceGaveUp, "no worker thread could be started");
      break;
    }
  }

  // Wait for every task, joining parts as they complete, giving up connections that went
  // quiet while others deliver; a stop cuts every connection.
  std::unique_lock lock(shared.lock);
  while (shared.pending != 0) {
    const int finished = shared.finishedPieces;
    shared.changed.wait_for(lock, std::chrono::milliseconds(100), [&] {
      return shared.pending == 0 || shared.finishedPieces != finished;
    });
    lock.unlock();
    if (Stopping()) {
      shared.board->CancelAll();
    } else {
      shared.board->CancelStalled(kStallQuiet);
      if (!merger.AppendReady()) fail(FailReason::WriteFailed, merger.Problem());
    }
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
  return {Outcome::Complete, FailReason::None, finalPath, shared.fileSize, {},
          static_cast<int>(std::max<std::int64_t>(workers, 1))};
}

// A worker task: takes pieces from the board until every byte is done or the job ends.
void PartFileDownload::SegmentWorker(Shared& shared) {
  std::atomic<bool> cancel{false};
  while (!Stopping()) {
    cancel = false;
    std::optional<Claim> claim = shared.board->Take(&cancel);
    if (!claim) {
      if (shared.board->AllDone()) return;
      (void)shared.board->WaitForWork(std::chrono::milliseconds(100));
      continue;
    }
    if (!FetchPiece(shared, claim->id, cancel)) return;
  }
}

// One piece into its part file "<id + 1>.ling", retried from its first missing byte until
// every byte arrived. The bytes stream into "<n>.ling.tmp", which becomes "<n>.ling" only when
// it holds exactly the piece's bytes: a part file always means a done piece. A connection that
// went quiet while others delivered gives its piece up: the bytes it brought stay as a shorter
// part, the rest goes back to the board. True when the worker may take another piece.
bool PartFileDownload::FetchPiece(Shared& shared, std::size_t id, std::atomic<bool>& cancel) {
  auto fail = [&](FailReason reason, const std::string& detail) {
    {
      std::lock_guard lock(shared.lock);
      if (shared.failure == FailReason::None) {
        shared.failure = reason;
        shared.failureDetail = detail;
      }
    }
    Halt();
    return false;
  };
  RangeBoard& board = *shared.board;
  std::string lastProblem;
  const std::string part = PartPath(shared.partFolder, static_cast<std::int64_t>(id) + 1);
  const std::string temp = part + ".tmp";
  platform::fs::File file = platform::fs::File::Create(temp);
  if (!file.IsOpen()) return fail(FailReason::WriteFailed, FileProblem(temp, file.LastError()));
  // The part holds the piece's delivered bytes, now shorter or whole: it becomes "<n>.ling".
  auto keep = [&] {
    int fileError = 0;
    if (!file.Close()) fileError = file.LastError();
    if (fileError == 0 && !platform::fs::RenameFile(temp, part)) fileError = errno;
    if (fileError != 0) {
      platform::fs::RemoveFile(temp);
      return fail(FailReason::WriteFailed, FileProblem(temp, fileError));
    }
    return true;
  };
  auto report = [&] {
    std::lock_guard lock(shared.lock);
    const std::int64_t segments =
        board.AllDone() ? shared.segmentCount
                        : board.DoneBytes() * shared.segmentCount / std::max<std::int64_t>(shared.fileSize, 1);
    while (shared.completed < segments)
      EmitPieceDone(++shared.completed, shared.segmentCount, shared.fileSize);
    shared.finishedPieces += 1;
    shared.changed.notify_all();
  };

  for (int attempt = 0; attempt < shared.retry.attempts; ++attempt) {
    if (Stopping()) break;
    if (attempt > 0 && !shared.retry.Pause(StopFlag())) break;
    const Piece piece = board.Get(id);
    RangeFetch fetch;
    fetch.url = shared.url;
    fetch.headers =
        PartFileHeaders(shared.url, RangeText(piece, shared.fileSize), false, shared.validator);
    fetch.start = piece.start + piece.delivered;
    fetch.expected = piece.Length() - piece.delivered;
    fetch.fileSize = shared.fileSize;
    fetch.validator = shared.validator;
    fetch.admit = [&](std::size_t n) {
      RangeBoard::Delivery d = board.Deliver(id, static_cast<std::int64_t>(n));
      return RangeFetch::Admitted{static_cast<std::size_t>(d.taken), d.whole};
    };
    // A retry goes on where the bytes of the part stop.
    WriteBuffer buffer(file, piece.delivered);
    auto write = [&](std::int64_t, const std::uint8_t* data, std::size_t n) {
      return buffer.Add(data, n);
    };
    auto counted = [&](std::int64_t n) {
      std::lock_guard lock(shared.bytesLock);
      shared.bytesDone += n;
      EmitBytes(shared.bytesDone, shared.fileSize);
    };
    RangeResult r = FetchRange(fetch, write, counted, &cancel);
    if (!buffer.Flush()) r.outcome = RangeOutcome::WriteFailed;
    switch (r.outcome) {
      case RangeOutcome::Complete:
        if (!keep()) return false;
        board.Finish(id);
        report();
        return true;
      case RangeOutcome::WriteFailed:
        platform::fs::RemoveFile(temp);
        return fail(FailReason::WriteFailed, FileProblem(temp, file.LastError()));
      case RangeOutcome::Changed:
        platform::fs::RemoveFile(temp);
        return fail(FailReason::SourceChanged, kChangedProblem);
      case RangeOutcome::Stopped:
        if (Stopping()) break;
        // Quiet while others delivered: the bytes that came stay as a shorter part, the rest
        // goes back to the board, and this connection is not used again.
        if (board.Get(id).delivered > 0 && !keep()) return false;
        if (board.Get(id).delivered == 0) platform::fs::RemoveFile(temp);
        (void)board.Release(id);
        report();
        return true;
      case RangeOutcome::Failed:
        lastProblem = r.problem;
        continue;
    }
    break;  // stopped
  }
  platform::fs::RemoveFile(temp);
  if (Stopping()) return false;
  const std::string what = static_cast<std::int64_t>(id) < shared.segmentCount
                               ? "segment " + std::to_string(id + 1)
                               : "bytes " + RangeText(board.Get(id), shared.fileSize);
  return fail(FailReason::PieceGaveUp,
              what + " gave up: " + (lastProblem.empty() ? "no whole reply" : lastProblem));
}

}  // namespace brisklet::download
