#include "download/in_place_download.h"

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "download/block_plan.h"
#include "download/file_name.h"
#include "download/job_pieces.h"
#include "download/job_state.h"
#include "download/piece_worker.h"
#include "download/range_board.h"
#include "download/range_fetch.h"
#include "download/record_keeper.h"
#include "download/resume_plan.h"
#include "download/write_buffer.h"
#include "platform/codepage.h"
#include "platform/fs/file.h"

namespace brisklet::download {

struct InPlaceDownload::Transfer {
  std::string url;
  std::string validator;
  std::string path;  // the temporary file
  platform::fs::File file;
  std::int64_t fileSize = 0;
  std::int64_t blockCount = 0;
  int threadLimit = 0;
  RetryRule retry;
  std::optional<ConnectionGate> gate;  // how many connections are open at once
  std::unique_ptr<RangeBoard> board;   // the blocks, and the pieces split from them

  std::mutex lock;                  // guards the fields below and every byte and block event
  std::condition_variable changed;  // a worker ended, or the transfer failed
  int activeWorkers = 0;
  FailReason failure = FailReason::None;  // the first failure wins
  std::string failureDetail;              // and says what it was (JobResult::detail)
  bool rangesIgnored = false;  // a block came as the whole file: the server ignores ranges
  std::int64_t doneBytes = 0;
  std::int64_t doneBlocks = 0;  // blocks' worth of whole pieces reported so far

  RecordKeeper* keeper = nullptr;  // the control record, for a resumable job
};

namespace {

// What of the file an earlier run left, from its record: the written start of every piece.
std::vector<KeptRange> KeptOf(const ControlRecord& record) {
  std::vector<KeptRange> kept;
  for (const RecordPiece& p : record.pieces) kept.push_back({p.start, p.done, p.id});
  return Disjoint(std::move(kept), 0, record.fileSize);
}

}  // namespace

InPlaceDownload::InPlaceDownload(JobSettings settings) : DownloadJob(std::move(settings)) {}

InPlaceDownload::~InPlaceDownload() {
  Stop();
  Wait();
}

JobResult InPlaceDownload::Run() {
  Probe probe = ProbeByLength(settings_, StopFlag());
  if (Stopping()) return {Outcome::Stopped};
  const std::string name =
      ChosenName(settings_.nameFromServer

                     ? SafeFileName(JobFileName(probe.contentDisposition, settings_.url))
                     : std::string(kFallbackFileNameUtf8));
  if (probe.fileSize < 0 && probe.streamable) return StreamSingle(name, -1);
  if (probe.fileSize < 0) return {Outcome::NoFileData, FailReason::None, {}, -1, probe.problem};
  const std::int64_t size = probe.fileSize;
  EmitProbed(size, name);

  JobResult failed{Outcome::Failed, FailReason::WriteFailed, {}, size};
  std::string saveFolder = settings_.saveFolder;
  if (!EnsureFolder(saveFolder)) {
    failed.detail = FileProblem(saveFolder, errno);
    return failed;
  }
  Transfer t;
  JobState state =
      ClaimJobState(StateFolder(), saveFolder, static_cast<int>(Engine::InPlace), settings_.url);
  const std::string temp = state.dataPath;
  // Made while the state still holds the file: the record names it by its identity.
  ControlRecord record =
      NewRecord(state, static_cast<int>(Engine::InPlace), settings_.url, size, probe.validator);
  t.file = std::move(state.data);
  std::optional<ControlRecord> previous = PreviousRecord(state, static_cast<int>(Engine::InPlace),
                                                         settings_.url, size, probe.validator);
  // A file of another length is not the one the record describes.
  if (previous && t.file.Size() != size) previous.reset();
  // Afresh: whatever an earlier run left goes (a hole reads as zeros, never as old bytes).
  if (!t.file.IsOpen() || (!previous && !t.file.SetSize(0)) || !t.file.SetSize(size)) {
    failed.detail = FileProblem(temp, t.file.IsOpen() ? t.file.LastError() : state.error);
    platform::fs::RemoveFile(temp);
    if (state.resumable) platform::fs::RemoveFile(state.recordPath);
    (void)t.file.Close();
    return failed;
  }
  t.url = settings_.url;
  t.path = temp;
  t.validator = probe.validator;
  t.fileSize = size;
  t.blockCount = BlockCount(size);
  t.threadLimit = ThreadLimit(std::max(settings_.threads, 1), t.blockCount);
  t.retry = {settings_.blockAttempts, settings_.retryPauseMs};
  t.gate.emplace(t.threadLimit);
  std::int64_t already = 0;
  std::vector<RecordPiece> recordPieces;
  if (previous) {
    // The blocks an earlier run wrote stay; the gaps between them are fetched in blocks.
    const std::vector<KeptRange> kept = KeptOf(*previous);
    const ResumePlan plan = PlanResume(kept, 0, size, kBlockSize);
    t.board = ResumeBoard(plan, kMinSplitPiece);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      already += kept[i].length;
      // Durable as far as the earlier record says of the same bytes.
      std::int64_t durable = 0;
      for (const RecordPiece& p : previous->pieces)
        if (p.start == kept[i].start) durable = std::min(p.durable, kept[i].length);
      recordPieces.push_back({static_cast<std::int64_t>(plan.keptIds[i]), kept[i].start,
                              kept[i].start + kept[i].length, kept[i].length, durable});
    }
  } else {
    t.board = std::make_unique<RangeBoard>(BlockPieces(size), kMinSplitPiece);
  }
  std::optional<RecordKeeper> keeper;
  // A record that is not continued goes: its slots could otherwise outrank the new one's.
  if (!previous) ForgetRecord(state);
  // Without a validator no later run could match the record: nothing is kept.
  if (state.resumable && !probe.validator.empty()) {
    record.pieces = std::move(recordPieces);
    // Saved at every gathered write (each is over half a buffer): after a kill a later run
    // fetches again only what waited in the write buffers.
    keeper.emplace(
        state.record, state.recordPath, std::move(record), [&t] { return t.file.Sync(); }, true,
        kDurableEvery, static_cast<std::int64_t>(kWriteBufferBytes / 2));
    keeper->Compact();
    keeper->Start();
    t.keeper = &*keeper;
  }
  if (already > 0) EmitResumed(already, size);
  t.doneBytes = already;
  if (t.blockCount > 0 && !t.board->AllDone()) Supervise(t);  // an empty file is whole already

  bool complete = t.failure == FailReason::None && !Stopping() && t.doneBytes == t.fileSize &&
                  t.board->AllDone();
  const bool stopped = !complete && t.failure == FailReason::None && !t.rangesIgnored;
  if (stopped && keeper) {
    // Everything written is in the record: a later run continues from it.
    keeper->SaveNow(false);
    JobResult stopped{Outcome::Stopped, FailReason::None, {}, size};
    stopped.kept = keeper->KeptBytes();
    keeper.reset();
    (void)t.file.Close();
    return stopped;
  }
  // The record goes first: the file is then no longer anyone's state. The file is placed or
  // removed while still open and locked, so no other job can take it meanwhile.
  if (keeper)
    keeper->Remove();
  else if (state.resumable)
    platform::fs::RemoveFile(state.recordPath);  // a record nothing was kept in
  keeper.reset();
  std::string finalPath;
  if (complete) {
    t.failureDetail = ChecksumProblem(t.file, settings_.checksumAlgorithm, settings_.checksumHex);
    if (!t.failureDetail.empty()) {
      complete = false;
      t.failure = FailReason::ChecksumMismatch;
    }
  }
  if (complete) {
    const Placed placed = PlaceJobFile(t.file, temp, saveFolder, name);
    finalPath = placed.path;
    if (placed.error != 0) {
      complete = false;
      t.failure = FailReason::WriteFailed;
      t.failureDetail = FileProblem(PathInFolder(saveFolder, name), placed.error);
    }
  }
  if (!t.file.Close() && complete) {
    complete = false;
    t.failure = FailReason::WriteFailed;
    t.failureDetail = FileProblem(finalPath, t.file.LastError());
    platform::fs::RemoveFile(finalPath);  // ours, and not known to be whole
  }
  if (!complete && t.rangesIgnored) {
    // The probe cannot tell a server that ignores ranges: its first block tells. One
    // connection then fetches the whole file instead.
    platform::fs::RemoveFile(temp);
    ClearHalt();
    if (!Stopping()) return StreamSingle(name, size, false);
  }
  if (!complete) {
    platform::fs::RemoveFile(temp);  // no holes under any name
    FailReason reason = t.failure == FailReason::None ? FailReason::PieceGaveUp : t.failure;
    return {Outcome::Failed, reason, {}, size, t.failureDetail};
  }
  return {Outcome::Complete, FailReason::None, finalPath, size, {}, std::max(t.threadLimit, 1)};
}

// Starts threadLimit workers, which take the blocks in order and then split what is left,
// and watches them: every 100 ms (sooner when a worker ends) it gives up connections that
// have gone quiet while others deliver, and on a stop or failure cuts every connection.
void InPlaceDownload::Supervise(Transfer& t) {
  std::vector<std::thread> threads;
  std::unique_lock lock(t.lock);
  for (int i = 0; i < t.threadLimit; ++i) {
    try {
      threads.emplace_back(&InPlaceDownload::BlockWorker, this, std::ref(t));
      t.activeWorkers += 1;
    } catch (const std::system_error&) {
      if (t.failure == FailReason::None) t.failure = FailReason::PieceGaveUp;
      Halt();
      break;
    }
  }
  while (t.activeWorkers > 0) {
    // Stop() does not take the lock: the bounded wait notices it.
    t.changed.wait_for(lock, std::chrono::milliseconds(100));
    if (t.failure != FailReason::None || Stopping())
      t.board->CancelAll();
    else
      t.board->CancelStalled(kStallQuiet);
  }
  lock.unlock();
  for (std::thread& thread : threads) thread.join();
}

// A BlockWorker: takes pieces from the board until every byte is done or the transfer ends.
// A worker keeps its thread (and, in the HTTP layer, its connection) for the next piece.
void InPlaceDownload::BlockWorker(Transfer& t) {
  WorkPieces(*t.board, *t.gate, StopFlag(),
             [&](std::size_t id, std::atomic<bool>& cancel, ConnectionGate::Pass& pass) {
               return FetchPiece(t, id, cancel, pass);
             });
  std::lock_guard lock(t.lock);
  t.activeWorkers -= 1;
  t.changed.notify_one();
}

// Fetches piece `id` into its place, resuming a reply that broke off from its first missing
// byte. True when the piece is done, or was given up because its connection went quiet or the
// server was at its connection limit (its rest is queued again); false when the transfer is
// over. `pass` is the worker's connection slot; a retry takes a new one.
bool InPlaceDownload::FetchPiece(Transfer& t, std::size_t id, std::atomic<bool>& cancel,
                                 ConnectionGate::Pass& pass) {
  std::string lastProblem;
  auto fail = [&](FailReason reason, const std::string& detail) {
    {
      std::lock_guard lock(t.lock);
      if (t.failure == FailReason::None) {
        t.failure = reason;
        t.failureDetail = detail;
      }
    }
    Halt();  // every other connection ends soon, a stalled one included
    return false;
  };
  auto finished = [&] {
    t.board->Finish(id);
    std::lock_guard lock(t.lock);
    const std::int64_t blocks =
        t.board->AllDone() ? t.blockCount : t.board->DoneBytes() / kBlockSize;
    while (t.doneBlocks < blocks) EmitPieceDone(++t.doneBlocks, t.blockCount, t.fileSize);
    return true;
  };

  // The piece's failed attempts are counted on the board: a rest queued again carries them.
  for (;;) {
    if (Stopping()) return false;
    const int failures = t.board->Failures(id);
    if (failures >= t.retry.attempts) break;
    if (failures > 0 && !t.retry.Pause(StopFlag())) return false;
    const Piece piece = t.board->Get(id);
    if (piece.delivered == piece.Length()) return finished();
    if (!pass) pass = t.gate->Enter(StopFlag());
    if (!pass) return false;
    if (failures > 0) t.board->Retrying(id);
    if (t.keeper) t.keeper->Track(piece.start, piece.end, static_cast<std::int64_t>(id));
    RangeFetch fetch;
    // A retry asks only for what is still missing.
    fetch.start = piece.start + piece.delivered;
    fetch.request =
        RequestOptions(settings_, InPlaceHeaders(RangeText(piece, t.fileSize), t.validator));
    fetch.expected = piece.Length() - piece.delivered;
    fetch.fileSize = t.fileSize;
    fetch.validator = t.validator;
    fetch.admit = [&](std::size_t n) {
      RangeBoard::Delivery d = t.board->Deliver(id, static_cast<std::int64_t>(n));
      return RangeFetch::Admitted{static_cast<std::size_t>(d.taken), d.whole};
    };
    // Progress counts bytes once they are in the file: after each gathered write.
    WriteBuffer buffer(t.file, fetch.start);
    std::int64_t onDisk = piece.delivered;
    auto flush = [&] {
      std::int64_t got = static_cast<std::int64_t>(buffer.Pending());
      if (!buffer.Flush()) return false;
      onDisk += got;
      if (t.keeper && got > 0) t.keeper->Advance(piece.start, onDisk);  // after the write
      std::lock_guard lock(t.lock);
      t.doneBytes += got;
      EmitBytes(t.doneBytes, t.fileSize);
      return true;
    };
    auto write = [&](std::int64_t, const std::uint8_t* data, std::size_t size) {
      if (buffer.Pending() + size > kWriteBufferBytes && !flush()) return false;
      return buffer.Add(data, size);
    };
    RangeResult r = FetchRange(
        fetch, write, [&](std::int64_t) { pass.Delivering(); }, &cancel);
    if (!flush()) return fail(FailReason::WriteFailed, FileProblem(t.path, t.file.LastError()));
    switch (r.outcome) {
      case RangeOutcome::Complete:
        return finished();
      case RangeOutcome::WriteFailed:
        return fail(FailReason::WriteFailed, FileProblem(t.path, t.file.LastError()));
      case RangeOutcome::Changed:
        return fail(FailReason::SourceChanged,
                    "the file changed on the server during the download");
      case RangeOutcome::Stopped:
        if (Stopping()) return false;
        // Quiet while others delivered: what came stays, the rest goes back to the board,
        // and this connection is not used again (an abandoned transfer closes it).
        (void)t.board->Release(id);
        return true;
      case RangeOutcome::Failed:
        if (r.status == 200 && piece.delivered == 0 && r.received == 0) {
          {
            std::lock_guard lock(t.lock);
            t.rangesIgnored = true;
          }
          return fail(FailReason::PieceGaveUp, "the server ignores ranges");
        }
        lastProblem = r.problem;
        if (t.gate->Refused(pass, r.status, r.retryAfter, StopFlag())) {
          // A server at its connection limit: the piece goes back to the board, the worker
          // waits for a free slot.
          (void)t.board->Release(id);
          return true;
        }
        (void)t.board->NoteFailure(id);
        break;
    }
  }
  // A block of the first plan is named by its number, a piece split off by its bytes.
  const std::string what = static_cast<std::int64_t>(id) < t.blockCount
                               ? "block " + std::to_string(id + 1)
                               : "bytes " + RangeText(t.board->Get(id), t.fileSize);
  return fail(FailReason::PieceGaveUp,
              what + " gave up: " + (lastProblem.empty() ? "no whole reply" : lastProblem));
}

}  // namespace brisklet::download
