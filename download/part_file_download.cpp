#include "download/part_file_download.h"

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "download/file_name.h"
#include "download/job_pieces.h"
#include "download/job_state.h"
#include "download/piece_worker.h"
#include "download/range_board.h"
#include "download/range_fetch.h"
#include "download/record_keeper.h"
#include "download/resume_plan.h"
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
  std::optional<ConnectionGate> gate;  // how many connections are open at once
  std::unique_ptr<RangeBoard> board;   // the segments, and the pieces split from them

  std::mutex lock;                        // guards the fields below and every piece event
  std::condition_variable changed;        // a task ended, or a segment completed
  int pending = 0;                        // tasks submitted and not yet gone
  std::int64_t completed = 0;             // segments' worth of whole pieces reported so far
  int finishedPieces = 0;                 // wakes the join
  FailReason failure = FailReason::None;  // the first failure wins
  std::string failureDetail;              // and says what it was (JobResult::detail)

  // Keeps the first failure of the job (takes the lock).
  void NoteFailure(FailReason reason, const std::string& detail) {
    std::lock_guard guard(lock);
    if (failure != FailReason::None) return;
    failure = reason;
    failureDetail = detail;
  }

  std::mutex bytesLock;  // byte events one at a time, in the order of their counts
  std::int64_t bytesDone = 0;

  RecordKeeper* keeper = nullptr;  // the control record, for a resumable job
};

namespace {

std::string PartPath(const std::string& folder, std::int64_t index) {
  return folder + std::to_string(index) + ".ling";
}

// The work list of a run that continues `record`'s: every part an earlier run left (whole as
// "<n>.ling" or begun as "<n>.ling.tmp") keeps its bytes as a done piece under the part number
// of its new piece; the gaps are fetched in pieces cut at multiples of `unit`. Within the same
// boot every byte a part holds counts (a killed process loses nothing written); after a reboot
// only the bytes the record names as durable. The kept parts move to a fresh folder that then
// replaces the part folder, so nothing else of the earlier run (a part joined just before a
// kill, a part of a piece it gave up) can ever be taken for a part of this run.
ResumePlan ResumeParts(const ControlRecord& record, const std::string& partsRoot,
                       const std::string& folder, std::int64_t unit) {
  const bool sameBoot = !record.bootId.empty() && record.bootId == CurrentBootId();
  std::vector<KeptRange> kept;
  for (const RecordPiece& p : record.pieces) {
    if (p.done == 0) continue;  // nothing of it was written
    const std::string part = PartPath(folder, p.id + 1);
    std::int64_t size = platform::fs::FileSize(part);
    if (size < 0) size = platform::fs::FileSize(part + ".tmp");
    const std::int64_t trusted = sameBoot ? p.end - p.start : p.durable;
    const std::int64_t length = std::min(size, trusted);
    if (length > 0) kept.push_back({p.start, length, p.id});
  }
  kept = Disjoint(std::move(kept), record.joined, record.fileSize);
  ResumePlan plan = PlanResume(kept, record.joined, record.fileSize, unit);
  std::string next = folder;
  next.insert(next.size() - 1, ".next");  // a sibling: "<name>.<key>.next/"
  platform::fs::RemoveTreeInside(partsRoot, next);
  std::string made = next;
  const bool staged = EnsureFolder(made);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::size_t id = plan.keptIds[i];
    const std::string part = PartPath(folder, kept[i].oldId + 1);
    const std::string from = platform::fs::FileSize(part) >= 0 ? part : part + ".tmp";
    const std::string to = PartPath(next, static_cast<std::int64_t>(id) + 1);
    if (!staged || !platform::fs::RenameFile(from, to) ||
        !platform::fs::TruncateFile(to, kept[i].length))
      plan.done[id] = false;  // fetched again
  }
  platform::fs::RemoveTreeInside(partsRoot, folder);
  if (!staged || !platform::fs::RenameFile(next.substr(0, next.size() - 1),
                                           folder.substr(0, folder.size() - 1))) {
    for (std::size_t id : plan.keptIds) plan.done[id] = false;  // nothing kept after all
    platform::fs::RemoveTreeInside(partsRoot, next);
  }
  return plan;
}

// Joins the parts, in offset order, into the job's temporary file while the download runs: a
// part is appended (and removed) as soon as it and every part before it are on disk, so little
// copying is left when the last piece arrives. Pieces split off later have higher part numbers
// but join where their bytes belong. The temporary file becomes the final one only when every
// part was there with exactly its bytes: the final name never holds a partial file.
class PartMerger {
 public:
  // `out` is the job's temporary file, open (the job's state owns it); its first `joined` bytes
  // were joined by an earlier run. `keeper` (may be null) learns of every part joined.
  PartMerger(const RangeBoard& board, std::int64_t fileSize, std::string partFolder,
             std::string temp, platform::fs::File& out, std::int64_t joined, RecordKeeper* keeper)
      : board_(board),
        fileSize_(fileSize),
        partFolder_(std::move(partFolder)),
        temp_(std::move(temp)),
        out_(out),
        next_(joined),
        keeper_(keeper) {
    failed_ = !out_.IsOpen() || !out_.ContinueAt(joined);
    if (failed_) problem_ = FileProblem(temp_, out_.LastError());
  }
  ~PartMerger() {
    // A stopped resumable job keeps its file for a later run; anything else unfinished goes.
    if (!done_ && !keep_) platform::fs::RemoveFile(temp_);
    (void)out_.Close();
  }
  // The temporary file stays when the merger ends.
  void Keep() { keep_ = true; }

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
      if (failed_) break;
      // The record says the part is joined before the part goes: a kill in between joins it
      // again from the part, never loses it.
      if (keeper_) keeper_->Joined(out_.AppendedSize(), done->piece.start);
      platform::fs::RemoveFile(part);
      next_ += length;
    }
    return !failed_;
  }

  // Appends what is left and places the file under `name` in `folder` (or the first free
  // numbered name); the final path when it holds every byte, else empty.
  std::string Finish(const std::string& folder, const std::string& name,
                     const JobSettings& settings) {
    AppendReady();
    const bool ok =
        !failed_ && next_ == fileSize_ && board_.AllDone() && out_.AppendedSize() == fileSize_;
    if (!ok) {
      if (problem_.empty()) problem_ = FileProblem(temp_, 0);
      return {};
    }
    problem_ = ChecksumProblem(out_, settings.checksumAlgorithm, settings.checksumHex);
    if (!problem_.empty()) {
      mismatch_ = true;
      return {};
    }
    if (keeper_) keeper_->Remove();  // the file is no longer anyone's state
    Placed placed = PlaceJobFile(out_, temp_, folder, name);
    done_ = placed.error == 0;
    if (!done_) {
      problem_ = FileProblem(PathInFolder(folder, name), placed.error);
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
  // Finish failed because the file has another digest than the one asked.
  bool Mismatch() const { return mismatch_; }

 private:
  const RangeBoard& board_;
  const std::int64_t fileSize_;
  const std::string partFolder_, temp_;
  std::string problem_;
  platform::fs::File& out_;
  std::int64_t next_ = 0;  // the first byte not yet joined
  RecordKeeper* const keeper_;
  bool failed_ = false;
  bool done_ = false;
  bool keep_ = false;
  bool mismatch_ = false;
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

  Probe probe = ProbeByRange(settings_, StopFlag());
  if (Stopping()) return {Outcome::Stopped};
  const std::string name =
      ChosenName(SafeFileName(JobFileName(probe.contentDisposition, settings_.url)));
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
  const std::string partsRoot = PartsRoot(settings_.cacheFolder);
  JobState state =
      ClaimJobState(StateFolder(), saveFolder, static_cast<int>(Engine::PartFiles), settings_.url);
  // The job's own folder, named by its state's tag: the next run of the same download finds
  // it, another job at the same time has another tag. A very long name is left out, so the
  // folder's name stays within the file system's limit.
  Shared shared;
  shared.partFolder =
      (name.size() <= 100 ? PathInFolder(partsRoot, name) + "." : partsRoot) + state.tag + "/";
  std::optional<ControlRecord> previous = PreviousRecord(state, static_cast<int>(Engine::PartFiles),
                                                         settings_.url, fileSize, probe.validator);
  if (previous && state.data.Size() < previous->joined) previous.reset();
  if (!previous) platform::fs::RemoveTreeInside(partsRoot, shared.partFolder);  // afresh
  if (!state.data.IsOpen() || !EnsureFolder(shared.partFolder)) {
    failed.detail = state.data.IsOpen() ? FileProblem(shared.partFolder, errno)
                                        : FileProblem(state.dataPath, state.error);
    platform::fs::RemoveTreeInside(partsRoot, shared.partFolder);
    platform::fs::RemoveFile(state.dataPath);
    if (state.resumable) platform::fs::RemoveFile(state.recordPath);
    return failed;
  }
  // The earlier run's plan, so its parts fit whatever the thread count is now.
  segmentSize_ = previous && previous->segmentSize > 0 ? previous->segmentSize
                                                       : PlanSegmentSize(fileSize, threads);
  shared.url = settings_.url;
  shared.validator = probe.validator;
  shared.fileSize = fileSize;
  shared.retry = {settings_.segmentAttempts, settings_.retryPauseMs};
  shared.gate.emplace(threads);

  std::int64_t joined = 0, already = 0;
  std::vector<RecordPiece> recordPieces;
  if (previous) {
    joined = previous->joined;
    already = joined;
    const ResumePlan plan = ResumeParts(*previous, partsRoot, shared.partFolder, segmentSize_ + 1);
    std::string folder = shared.partFolder;
    if (!EnsureFolder(folder)) {  // replaced by the kept parts' folder, or gone if that failed
      failed.detail = FileProblem(folder, errno);
      return failed;
    }
    shared.board = ResumeBoard(plan, kMinSplitPiece);
    shared.segmentCount = static_cast<std::int64_t>(plan.pieces.size());
    for (std::size_t id = 0; id < plan.pieces.size(); ++id) {
      const Piece& p = plan.pieces[id];
      if (!plan.done[id] || p.end <= joined) continue;
      already += p.Length();
      recordPieces.push_back({static_cast<std::int64_t>(id), p.start, p.end, p.Length(), 0});
    }
  } else {
    const std::vector<SegmentTask> plan = PlanSegments(fileSize, segmentSize_);
    shared.segmentCount = static_cast<std::int64_t>(plan.size());
    shared.board = std::make_unique<RangeBoard>(SegmentPieces(plan, fileSize), kMinSplitPiece);
  }
  std::optional<RecordKeeper> keeper;
  // A record that is not continued goes: its slots could otherwise outrank the new one's.
  if (!previous) ForgetRecord(state);
  // Without a validator no later run could match the record: nothing is kept.
  if (state.resumable && !probe.validator.empty()) {
    ControlRecord record = NewRecord(state, static_cast<int>(Engine::PartFiles), settings_.url,
                                     fileSize, probe.validator);
    record.segmentSize = segmentSize_;
    record.joined = joined;
    record.joinedDurable = previous ? std::min(previous->joinedDurable, joined) : 0;
    record.pieces = std::move(recordPieces);
    // Only the joined file is synced: the parts are removed once joined, and syncing them
    // would write every byte to disk twice. After a reboot the joined bytes are what is kept.
    keeper.emplace(
        state.record, state.recordPath, std::move(record), [&state] { return state.data.Sync(); },
        false, kDurableEvery, kSaveStep, false);
    keeper->Start();
    shared.keeper = &*keeper;
  }
  if (already > 0) EmitResumed(already, fileSize);
  shared.bytesDone = already;

  JobResult result = Fetch(shared, saveFolder, state, name, joined);
  if (result.outcome == Outcome::Stopped && keeper) {
    keeper->SaveNow(false);  // a later run continues from here
    result.kept = keeper->KeptBytes();
    return result;
  }
  if (keeper)
    keeper->Remove();
  else if (state.resumable)
    platform::fs::RemoveFile(state.recordPath);  // a record nothing was kept in
  platform::fs::RemoveTreeInside(partsRoot, shared.partFolder);
  return result;
}

JobResult PartFileDownload::Fetch(Shared& shared, const std::string& saveFolder, JobState& state,
                                  const std::string& name, std::int64_t joined) {
  auto fail = [&](FailReason reason, const std::string& detail) {
    shared.NoteFailure(reason, detail);
    Halt();
  };
  PartMerger merger(*shared.board, shared.fileSize, shared.partFolder, state.dataPath, state.data,
                    joined, shared.keeper);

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
  if (Stopping()) {
    if (shared.keeper) merger.Keep();
    return {Outcome::Stopped, FailReason::None, {}, shared.fileSize};
  }
  const std::string finalPath = merger.Finish(saveFolder, name, settings_);
  if (finalPath.empty())
    return {Outcome::Failed,
            merger.Mismatch() ? FailReason::ChecksumMismatch : FailReason::WriteFailed,
            {},
            shared.fileSize,
            merger.Problem()};
  return {Outcome::Complete,
          FailReason::None,
          finalPath,
          shared.fileSize,
          {},
          static_cast<int>(std::max<std::int64_t>(workers, 1))};
}

// A worker task: takes pieces from the board until every byte is done or the job ends.
void PartFileDownload::SegmentWorker(Shared& shared) {
  WorkPieces(*shared.board, *shared.gate, StopFlag(),
             [&](std::size_t id, std::atomic<bool>& cancel, ConnectionGate::Pass& pass) {
               return FetchPiece(shared, id, cancel, pass);
             });
}

// One piece into its part file "<id + 1>.ling", retried from its first missing byte until
// every byte arrived. The bytes stream into "<n>.ling.tmp", which becomes "<n>.ling" only when
// it holds exactly the piece's bytes: a part file always means a done piece. A connection that
// went quiet while others delivered gives its piece up: the bytes it brought stay as a shorter
// part, the rest goes back to the board; so does a piece refused by a server at its connection
// limit. True when the worker may take another piece. `pass` is the worker's connection slot;
// a retry takes a new one.
bool PartFileDownload::FetchPiece(Shared& shared, std::size_t id, std::atomic<bool>& cancel,
                                  ConnectionGate::Pass& pass) {
  auto fail = [&](FailReason reason, const std::string& detail) {
    shared.NoteFailure(reason, detail);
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
    const std::int64_t segments = board.AllDone() ? shared.segmentCount
                                                  : board.DoneBytes() * shared.segmentCount /
                                                        std::max<std::int64_t>(shared.fileSize, 1);
    while (shared.completed < segments)
      EmitPieceDone(++shared.completed, shared.segmentCount, shared.fileSize);
    shared.finishedPieces += 1;
    shared.changed.notify_all();
  };

  // Gives the piece up: the bytes that came stay as a shorter part, the rest goes back to the
  // board for any worker.
  auto giveBack = [&] {
    if (board.Get(id).delivered > 0 && !keep()) return false;
    if (board.Get(id).delivered == 0) platform::fs::RemoveFile(temp);
    (void)board.Release(id);
    report();
    return true;
  };

  // The piece's failed attempts are counted on the board: a rest queued again carries them.
  for (;;) {
    if (Stopping()) break;
    const int failures = board.Failures(id);
    if (failures >= shared.retry.attempts) break;
    if (failures > 0 && !shared.retry.Pause(StopFlag())) break;
    const Piece piece = board.Get(id);
    if (piece.delivered == piece.Length() && piece.Length() > 0) {
      // A split left this connection nothing more to fetch while it waited to retry.
      if (!keep()) return false;
      board.Finish(id);
      report();
      return true;
    }
    if (!pass) pass = shared.gate->Enter(StopFlag());
    if (!pass) break;
    if (failures > 0) board.Retrying(id);
    if (shared.keeper) shared.keeper->Track(piece.start, piece.end, static_cast<std::int64_t>(id));
    RangeFetch fetch;
    fetch.request = RequestOptions(
        settings_,
        PartFileHeaders(shared.url, RangeText(piece, shared.fileSize), false, shared.validator));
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
    std::int64_t added = 0;
    auto write = [&](std::int64_t, const std::uint8_t* data, std::size_t n) {
      if (!buffer.Add(data, n)) return false;
      added += static_cast<std::int64_t>(n);
      // The record follows what is in the part, not what waits in the buffer.
      if (shared.keeper)
        shared.keeper->Advance(
            piece.start, piece.delivered + added - static_cast<std::int64_t>(buffer.Pending()));
      return true;
    };
    auto counted = [&](std::int64_t n) {
      pass.Delivering();
      std::lock_guard lock(shared.bytesLock);
      shared.bytesDone += n;
      EmitBytes(shared.bytesDone, shared.fileSize);
    };
    RangeResult r = FetchRange(fetch, write, counted, &cancel);
    if (!buffer.Flush())
      r.outcome = RangeOutcome::WriteFailed;
    else if (shared.keeper)
      shared.keeper->Advance(piece.start, piece.delivered + added);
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
        // Quiet while others delivered: this connection is not used again.
        return giveBack();
      case RangeOutcome::Failed:
        lastProblem = r.problem;
        // Refused by a server at its connection limit: the worker waits for a free slot.
        if (shared.gate->Refused(pass, r.status, r.retryAfter, StopFlag())) return giveBack();
        (void)board.NoteFailure(id);
        continue;
    }
    break;  // stopped
  }
  if (Stopping()) {
    // A resumable job keeps what came for a later run (the record names it).
    if (!shared.keeper) platform::fs::RemoveFile(temp);
    return false;
  }
  platform::fs::RemoveFile(temp);
  const std::string what = static_cast<std::int64_t>(id) < shared.segmentCount
                               ? "segment " + std::to_string(id + 1)
                               : "bytes " + RangeText(board.Get(id), shared.fileSize);
  return fail(FailReason::PieceGaveUp,
              what + " gave up: " + (lastProblem.empty() ? "no whole reply" : lastProblem));
}

}  // namespace brisklet::download
