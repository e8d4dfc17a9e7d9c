#include "download/job_work.h"

#include <chrono>
#include <thread>
#include <utility>

#include "download/download_job.h"
#include "download/job_engine.h"
#include "download/range_fetch.h"
#include "download/record_keeper.h"
#include "download/request_headers.h"
#include "download/write_buffer.h"

namespace brisklet::download {

bool RetryRule::Pause(const std::atomic<bool>& stop) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pauseMs);
  while (!stop && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return !stop;
}

void WorkPieces(RangeBoard& board, ConnectionGate& gate, const std::atomic<bool>& stop,
                const FetchPieceFn& fetch) {
  std::atomic<bool> cancel{false};
  while (!stop) {
    cancel = false;
    ConnectionGate::Pass pass = gate.Enter(stop);
    if (!pass) return;
    std::optional<Claim> claim = board.Take(&cancel);
    if (!claim) {
      if (board.AllDone()) return;
      pass = {};
      (void)board.WaitForWork(std::chrono::milliseconds(100));
      continue;
    }
    if (!fetch(claim->id, cancel, pass)) {
      board.Leave(claim->id);  // its cancel flag ends with this frame
      return;
    }
  }
}

namespace {

// Held by every worker's task; its end, wherever the task ends (run, or dropped unrun), tells
// the supervisor.
class Ticket {
 public:
  Ticket(std::mutex& lock, std::condition_variable& changed, int& workers)
      : lock_(lock), changed_(changed), workers_(workers) {
    std::lock_guard guard(lock_);
    workers_ += 1;
  }
  ~Ticket() {
    std::lock_guard guard(lock_);
    workers_ -= 1;
    changed_.notify_all();  // under the lock: the job may go as soon as it is released
  }
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;

 private:
  std::mutex& lock_;
  std::condition_variable& changed_;
  int& workers_;
};

}  // namespace

// Gathers a piece's bytes into few writes and reports each write once it is in the file: the
// record's offset and the job's byte count follow what is on disk, never what waits in memory.
class JobWork::Writer {
 public:
  Writer(JobWork& work, PieceSink& sink, const Piece& piece)
      : work_(work), piece_(piece), buffer_(sink.File(), sink.Origin(piece) + piece.delivered) {}

  [[nodiscard]] bool Write(const std::uint8_t* data, std::size_t n) {
    if (!work_.job_.Limit().Take(static_cast<std::int64_t>(n), &work_.job_.StopFlag()))
      return false;
    if (!buffer_.Add(data, n)) return false;
    added_ += static_cast<std::int64_t>(n);
    Report();
    return true;
  }
  [[nodiscard]] bool Flush() {
    if (!buffer_.Flush()) return false;
    Report();
    return true;
  }

 private:
  void Report() {
    const std::int64_t onDisk = added_ - static_cast<std::int64_t>(buffer_.Pending());
    if (onDisk <= reported_) return;
    work_.Written(piece_, piece_.delivered + onDisk, onDisk - reported_);
    reported_ = onDisk;
  }

  JobWork& work_;
  const Piece piece_;
  WriteBuffer buffer_;
  std::int64_t added_ = 0;
  std::int64_t reported_ = 0;
};

JobWork::JobWork(DownloadJob& job, JobEngine& engine, Target target, FirstPlan& plan,
                 RecordKeeper* keeper)
    : job_(job),
      engine_(engine),
      target_(std::move(target)),
      board_(std::move(plan.board)),
      pieceCount_(plan.pieceCount),
      connections_(std::max(plan.connections, 1)),
      retry_{plan.attempts, job.Settings().retryPauseMs},
      keeper_(keeper),
      bytesDone_(plan.already) {
  gate_.emplace(connections_);
}

void JobWork::Run() {
  for (int i = 0; i < connections_ && !job_.Stopping(); ++i) {
    auto ticket = std::make_shared<Ticket>(lock_, changed_, workers_);
    if (!engine_.Launch([this, ticket] { Worker(); })) {
      Fail({FailReason::PieceGaveUp, "no worker thread could be started"});
      break;
    }
  }
  constexpr auto kWatchEvery = std::chrono::milliseconds(100);
  auto watched = std::chrono::steady_clock::now();
  std::unique_lock lock(lock_);
  while (workers_ != 0) {
    const int finished = finishedPieces_;
    changed_.wait_for(lock, kWatchEvery,
                      [&] { return workers_ == 0 || finishedPieces_ != finished; });
    lock.unlock();
    if (job_.Stopping()) {
      board_->CancelAll();
    } else {
      // The stall check walks the board: every 100 ms is soon enough, however often pieces
      // finish; the engine's work between waits (engine 0 joins its parts) is done each time.
      // A job held to a speed limit has slow connections on purpose: none is given up.
      if (const auto now = std::chrono::steady_clock::now();
          now - watched >= kWatchEvery && !job_.Limited()) {
        board_->CancelStalled(kStallQuiet);
        watched = now;
      }
      if (Fault fault = engine_.Tick()) Fail(std::move(fault));
    }
    lock.lock();
  }
  lock.unlock();
  engine_.JoinWorkers();
}

Fault JobWork::FirstFault() const {
  std::lock_guard lock(lock_);
  return fault_;
}

bool JobWork::RangesIgnored() const {
  std::lock_guard lock(lock_);
  return rangesIgnored_;
}

std::int64_t JobWork::BytesDone() const {
  std::lock_guard lock(bytesLock_);
  return bytesDone_;
}

// A worker: takes pieces from the board until every byte is done or the job ends. It keeps its
// thread (and, in the HTTP layer, its connection) for the next piece.
void JobWork::Worker() {
  WorkPieces(*board_, *gate_, job_.StopFlag(),
             [this](std::size_t id, std::atomic<bool>& cancel, ConnectionGate::Pass& pass) {
               return FetchPiece(id, cancel, pass);
             });
}

// Keeps the first failure and ends every other connection soon, a stalled one included.
bool JobWork::Fail(Fault fault) {
  {
    std::lock_guard lock(lock_);
    if (!fault_) fault_ = std::move(fault);
  }
  job_.Halt();
  return false;
}

// Fetches piece `id` into the engine's store, resuming a reply that broke off from its first
// missing byte. True when the piece is done, or was given back because its connection went
// quiet or the server was at its connection limit (its rest is queued again); false when the
// job is over. `pass` is the worker's connection slot; a retry takes a new one.
bool JobWork::FetchPiece(std::size_t id, std::atomic<bool>& cancel, ConnectionGate::Pass& pass) {
  Fault opened;
  std::unique_ptr<PieceSink> sink = engine_.OpenPiece(id, opened);
  if (!sink) return Fail(std::move(opened));
  std::string lastProblem;
  // The piece's failed attempts are counted on the board: a rest queued again carries them.
  for (;;) {
    if (job_.Stopping()) break;
    const int failures = board_->Failures(id);
    if (failures >= retry_.attempts) break;
    if (failures > 0 && !retry_.Pause(job_.StopFlag())) break;
    const Piece piece = board_->Get(id);
    // A split left this connection nothing more to fetch while it waited to retry.
    if (piece.delivered == piece.Length() && piece.Length() > 0) return Whole(id, *sink);
    if (!pass) pass = gate_->Enter(job_.StopFlag());
    if (!pass) break;
    if (failures > 0) board_->Retrying(id);
    if (keeper_) keeper_->Track(piece.start, piece.end, static_cast<std::int64_t>(id));
    RangeFetch fetch;
    fetch.request = RequestOptions(
        job_.Settings(),
        engine_.PieceHeaders(target_.url, RangeText(piece, target_.fileSize), target_.validator));
    // A retry asks only for what is still missing.
    fetch.start = piece.start + piece.delivered;
    fetch.expected = piece.Length() - piece.delivered;
    fetch.fileSize = target_.fileSize;
    fetch.validator = target_.validator;
    fetch.admit = [&](std::size_t n) {
      RangeBoard::Delivery d = board_->Deliver(id, static_cast<std::int64_t>(n));
      return RangeFetch::Admitted{static_cast<std::size_t>(d.taken), d.whole};
    };
    Writer writer(*this, *sink, piece);
    RangeResult r = FetchRange(
        fetch,
        [&](std::int64_t, const std::uint8_t* data, std::size_t n) {
          return writer.Write(data, n);
        },
        [&](std::int64_t) { pass.Delivering(); }, &cancel);
    if (!writer.Flush()) r.outcome = RangeOutcome::WriteFailed;
    switch (r.outcome) {
      case RangeOutcome::Complete:
        return Whole(id, *sink);
      case RangeOutcome::WriteFailed:
        if (job_.Stopping()) break;  // the speed limit's wait ended by the stop
        sink->Abandon(false);
        return Fail(Fault::Write(sink->Path(), sink->File().LastError()));
      case RangeOutcome::Changed:
        sink->Abandon(false);
        return Fail(
            {FailReason::SourceChanged, "the file changed on the server during the download"});
      case RangeOutcome::Stopped:
        if (job_.Stopping()) break;
        // Quiet while others delivered: what came stays, the rest goes back to the board, and
        // this connection is not used again (an abandoned transfer closes it).
        return GiveBack(id, *sink);
      case RangeOutcome::Failed:
        if (r.status == 200 && piece.delivered == 0 && r.received == 0) {
          {
            std::lock_guard lock(lock_);
            rangesIgnored_ = true;
          }
          sink->Abandon(false);
          return Fail({FailReason::PieceGaveUp, "the server ignores ranges"});
        }
        lastProblem = r.problem;
        // A server at its connection limit: the piece goes back to the board, the worker
        // waits for a free slot.
        if (gate_->Refused(pass, r.status, r.retryAfter, job_.StopFlag()))
          return GiveBack(id, *sink);
        (void)board_->NoteFailure(id);
        continue;
    }
    break;  // stopped
  }
  if (job_.Stopping()) {
    sink->Abandon(keeper_ != nullptr);  // a resumable job keeps what came (the record names it)
    return false;
  }
  sink->Abandon(false);
  return Fail({FailReason::PieceGaveUp, GaveUp(id, lastProblem)});
}

bool JobWork::Whole(std::size_t id, PieceSink& sink) {
  if (Fault fault = sink.Whole()) return Fail(std::move(fault));
  board_->Finish(id);
  ReportPieces();
  return true;
}

bool JobWork::GiveBack(std::size_t id, PieceSink& sink) {
  if (Fault fault = sink.GiveBack(board_->Get(id).delivered)) return Fail(std::move(fault));
  (void)board_->Release(id);
  ReportPieces();
  return true;
}

// Reports the pieces of the first plan that became whole, and wakes the supervisor.
void JobWork::ReportPieces() {
  std::lock_guard lock(lock_);
  const std::int64_t whole = engine_.WholePieces(*board_, pieceCount_, target_.fileSize);
  while (reportedPieces_ < whole)
    job_.EmitPieceDone(++reportedPieces_, pieceCount_, target_.fileSize);
  finishedPieces_ += 1;
  changed_.notify_all();
}

// `added` bytes of `piece` are in the file, `pieceDone` of it in all.
void JobWork::Written(const Piece& piece, std::int64_t pieceDone, std::int64_t added) {
  if (keeper_) keeper_->Advance(piece.start, pieceDone);
  std::lock_guard lock(bytesLock_);
  bytesDone_ += added;
  job_.EmitBytes(bytesDone_, target_.fileSize);
}

// A piece of the first plan is named by its number, a piece split off by its bytes.
std::string JobWork::GaveUp(std::size_t id, const std::string& lastProblem) const {
  const std::string what = static_cast<std::int64_t>(id) < pieceCount_
                               ? std::string(engine_.PieceWord()) + " " + std::to_string(id + 1)
                               : "bytes " + RangeText(board_->Get(id), target_.fileSize);
  return what + " gave up: " + (lastProblem.empty() ? "no whole reply" : lastProblem);
}

}  // namespace brisklet::download
