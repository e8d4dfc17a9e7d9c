#include "download/in_place_download.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "download/block_plan.h"
#include "download/file_name.h"
#include "download/job_pieces.h"
#include "download/job_state.h"
#include "download/record_keeper.h"
#include "download/range_fetch.h"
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

  std::mutex lock;                  // guards the fields below and every byte and block event
  std::condition_variable changed;  // a worker ended a block, or the transfer failed
  int activeWorkers = 0;
  FailReason failure = FailReason::None;  // the first failure wins
  std::string failureDetail;               // and says what it was (JobResult::detail)
  bool rangesIgnored = false;  // a block came as the whole file: the server ignores ranges
  std::int64_t doneBytes = 0;
  std::int64_t doneBlocks = 0;
  // Worker slots: the block a slot's thread is to fetch (0 idle, -1 end), and its wake-up.
  std::vector<std::int64_t> slotBlock;
  std::vector<std::condition_variable> slotReady;

  // Bytes of each block (index n - 1) an earlier run left in the file; empty: none.
  std::vector<std::int64_t> resumed;
  RecordKeeper* keeper = nullptr;  // the control record, for a resumable job
};

namespace {

// How long a durable save waits for the next: a lost power costs at most about this much.
constexpr std::chrono::seconds kDurableEvery{3};

// The bytes of block n from its start that `record` says are written.
std::int64_t WrittenOfBlock(const ControlRecord& record, std::int64_t n, std::int64_t fileSize) {
  const std::int64_t start = BlockOf(n, fileSize).start;
  const std::int64_t length = BlockLength(n, fileSize);
  for (const RecordPiece& p : record.pieces) {
    if (p.start <= start && start < p.start + p.done)
      return std::min(p.start + p.done - start, length);
  }
  return 0;
}

// The record's pieces as blocks: a piece per block that holds something, each starting at its
// block (the keeper merges the whole ones again), durable only as far as the record says.
std::vector<RecordPiece> BlockPieces(const ControlRecord& record, const std::vector<std::int64_t>& written,
                                     std::int64_t fileSize) {
  ControlRecord durable = record;
  for (RecordPiece& p : durable.pieces) p.done = p.durable;
  std::vector<RecordPiece> pieces;
  for (std::int64_t n = 1; n <= static_cast<std::int64_t>(written.size()); ++n) {
    const std::int64_t done = written[static_cast<std::size_t>(n - 1)];
    if (done == 0) continue;
    const BlockRange range = BlockOf(n, fileSize);
    const std::int64_t end = range.start + BlockLength(n, fileSize);
    pieces.push_back({n, range.start, end, done,
                      std::min(done, WrittenOfBlock(durable, n, fileSize))});
  }
  return pieces;
}

}  // namespace

InPlaceDownload::InPlaceDownload(JobSettings settings) : DownloadJob(std::move(settings)) {}

InPlaceDownload::~InPlaceDownload() {
  Stop();
  Wait();
}

JobResult InPlaceDownload::Run() {
  Probe probe = ProbeByLength(settings_.url, StopFlag());
  if (Stopping()) return {Outcome::Stopped};
  const std::string name = settings_.nameFromServer
                               ? SafeFileName(JobFileName(probe.contentDisposition, settings_.url))
                               : platform::Gbk(kFallbackFileNameUtf8);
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
  JobState state = ClaimJobState(saveFolder, static_cast<int>(Engine::InPlace), settings_.url);
  const std::string temp = state.dataPath;
  t.file = std::move(state.data);
  t.blockCount = BlockCount(size);
  std::optional<ControlRecord> previous = PreviousRecord(
      state, static_cast<int>(Engine::InPlace), settings_.url, size, probe.validator);
  // A file of another length is not the one the record describes.
  if (previous && t.file.Size() != size) previous.reset();
  std::int64_t already = 0;
  if (previous) {
    t.resumed.resize(static_cast<std::size_t>(t.blockCount));
    for (std::int64_t n = 1; n <= t.blockCount; ++n) {
      t.resumed[static_cast<std::size_t>(n - 1)] = WrittenOfBlock(*previous, n, size);
      already += t.resumed[static_cast<std::size_t>(n - 1)];
    }
  }
  // Afresh: whatever an earlier run left goes (a hole reads as zeros, never as old bytes).
  if (!t.file.IsOpen() || (!previous && !t.file.SetSize(0)) || !t.file.SetSize(size)) {
    failed.detail = FileProblem(temp, t.file.IsOpen() ? t.file.LastError() : state.error);
    platform::fs::RemoveFile(temp);
    if (state.resumable) platform::fs::RemoveFile(state.recordPath);
    (void)t.file.Close();
    return failed;
  }
  std::optional<RecordKeeper> keeper;
  // Without a validator no later run could match the record: nothing is kept.
  if (state.resumable && !probe.validator.empty()) {
    ControlRecord record;
    record.engine = static_cast<int>(Engine::InPlace);
    record.url = settings_.url;
    record.fileSize = size;
    record.validator = probe.validator;
    record.bootId = CurrentBootId();
    if (previous) record.pieces = BlockPieces(*previous, t.resumed, size);
    // Saved at every gathered write (each is over half a buffer): after a kill a later run
    // fetches again only what waited in the write buffers.
    keeper.emplace(state.recordPath, std::move(record), [&t] { return t.file.Sync(); }, true,
                   kDurableEvery, static_cast<std::int64_t>(kWriteBufferBytes / 2));
    keeper->Compact();
    keeper->Start();
    t.keeper = &*keeper;
  }
  if (already > 0) EmitResumed(already, size);
  t.url = settings_.url;
  t.path = temp;
  t.validator = probe.validator;
  t.fileSize = size;
  t.doneBytes = already;
  t.threadLimit = ThreadLimit(std::max(settings_.threads, 1), t.blockCount);
  t.retry = {settings_.blockAttempts, settings_.retryPauseMs};
  t.slotBlock.assign(static_cast<std::size_t>(t.threadLimit), 0);
  t.slotReady = std::vector<std::condition_variable>(static_cast<std::size_t>(t.threadLimit));
  if (t.blockCount > 0) Supervise(t);  // an empty file is whole already

  bool complete = t.failure == FailReason::None && !Stopping() && t.doneBytes == t.fileSize;
  const bool stopped = !complete && t.failure == FailReason::None && !t.rangesIgnored;
  if (stopped && keeper) {
    // Everything written is in the record: a later run continues from it.
    keeper->SaveNow(false);
    keeper.reset();
    (void)t.file.Close();
    return {Outcome::Stopped, FailReason::None, {}, size};
  }
  // The record goes first: its file is then no longer anyone's state. The file is placed or
  // removed while it is still open and locked, so no other job can take it meanwhile.
  if (keeper) keeper->Remove();
  keeper.reset();
  std::string finalPath;
  if (complete) {
    const Placed placed = PlaceFinishedFile(temp, saveFolder, name);
    finalPath = placed.path;
    if (placed.error != 0) {
      complete = false;
      t.failure = FailReason::WriteFailed;
      t.failureDetail = FileProblem(saveFolder + name, placed.error);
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

// Hands the blocks out in order to idle slots, starting slot threads as they are first
// needed, never more than threadLimit; wakes only when a worker ends a block or the transfer
// stops. Then ends the slots.
void InPlaceDownload::Supervise(Transfer& t) {
  std::vector<std::thread> threads;
  std::unique_lock lock(t.lock);
  auto over = [&] { return t.failure != FailReason::None || Stopping(); };
  auto whole = [&](std::int64_t n) {
    return !t.resumed.empty() &&
           t.resumed[static_cast<std::size_t>(n - 1)] == BlockLength(n, t.fileSize);
  };
  for (std::int64_t n = 1; n <= t.blockCount; ++n) t.doneBlocks += whole(n) ? 1 : 0;
  for (std::int64_t handed = 0; handed < t.blockCount;) {
    // Stop() does not take the lock: the bounded wait notices it.
    t.changed.wait_for(lock, std::chrono::milliseconds(100),
                       [&] { return t.activeWorkers < t.threadLimit || over(); });
    if (over()) break;
    if (t.activeWorkers >= t.threadLimit) continue;
    std::size_t slot = 0;
    while (slot < threads.size() && t.slotBlock[slot] != 0) ++slot;
    handed += 1;
    while (handed <= t.blockCount && whole(handed)) handed += 1;  // an earlier run's
    if (handed > t.blockCount) break;
    t.slotBlock[slot] = handed;
    t.activeWorkers += 1;
    if (slot == threads.size()) {
      try {
        threads.emplace_back(&InPlaceDownload::BlockWorker, this, std::ref(t), slot);
      } catch (const std::system_error&) {
        t.slotBlock[slot] = 0;
        t.activeWorkers -= 1;
        t.failure = FailReason::PieceGaveUp;
      }
    } else {
      t.slotReady[slot].notify_one();
    }
  }
  t.changed.wait(lock, [&] { return t.activeWorkers == 0; });
  for (std::size_t slot = 0; slot < threads.size(); ++slot) {
    t.slotBlock[slot] = -1;
    t.slotReady[slot].notify_one();
  }
  lock.unlock();
  for (std::thread& thread : threads) thread.join();
}

// A BlockWorker: one slot, fetching the blocks the supervisor hands it one after another. A
// slot keeps its thread (and, in the HTTP layer, its connection) for the next block.
void InPlaceDownload::BlockWorker(Transfer& t, std::size_t slot) {
  std::unique_lock lock(t.lock);
  for (;;) {
    t.slotReady[slot].wait(lock, [&] { return t.slotBlock[slot] != 0; });
    const std::int64_t n = t.slotBlock[slot];
    if (n < 0) return;
    lock.unlock();
    const bool complete = FetchBlock(t, n);
    lock.lock();
    if (complete) {
      t.doneBlocks += 1;
      EmitPieceDone(t.doneBlocks, t.blockCount, t.fileSize);
    }
    t.slotBlock[slot] = 0;
    t.activeWorkers -= 1;
    t.changed.notify_one();
  }
}

// Fetches block n into its place; true when every one of its bytes arrived.
bool InPlaceDownload::FetchBlock(Transfer& t, std::int64_t n) {
  const BlockRange range = BlockOf(n, t.fileSize);
  const std::int64_t length = BlockLength(n, t.fileSize);
  // What an earlier run wrote of this block is kept; the rest is asked for.
  std::int64_t written = t.resumed.empty() ? 0 : t.resumed[static_cast<std::size_t>(n - 1)];
  if (t.keeper) t.keeper->Track(range.start, range.start + length, n, written);
  std::string lastProblem;
  auto fail = [&](FailReason reason, const std::string& detail) {
    {
      std::lock_guard lock(t.lock);
      if (t.failure == FailReason::None) {
        t.failure = reason;
        t.failureDetail = detail;
      }
    }
    Halt();  // every other connection ends at once, a stalled one included
    return false;
  };

  for (int attempt = 0; attempt < t.retry.attempts; ++attempt) {
    if (Stopping()) return false;
    if (attempt > 0 && !t.retry.Pause(StopFlag())) return false;
    RangeFetch fetch;
    fetch.url = t.url;
    // A retry asks only for what is still missing.
    fetch.start = range.start + written;
    fetch.headers =
        InPlaceHeaders(std::to_string(fetch.start) + "-" + std::to_string(range.end), t.validator);
    fetch.expected = length - written;
    fetch.fileSize = t.fileSize;
    fetch.validator = t.validator;
    // Progress counts bytes once they are in the file: after each gathered write.
    WriteBuffer buffer(t.file, fetch.start);
    std::int64_t onDisk = written;
    auto flush = [&] {
      std::int64_t got = static_cast<std::int64_t>(buffer.Pending());
      if (!buffer.Flush()) return false;
      onDisk += got;
      if (t.keeper && got > 0) t.keeper->Advance(range.start, onDisk);  // after the write
      std::lock_guard lock(t.lock);
      t.doneBytes += got;
      EmitBytes(t.doneBytes, t.fileSize);
      return true;
    };
    auto write = [&](std::int64_t, const std::uint8_t* data, std::size_t size) {
      if (buffer.Pending() + size > kWriteBufferBytes && !flush()) return false;
      return buffer.Add(data, size);
    };
    RangeResult r = FetchRange(fetch, write, {}, &StopFlag());
    if (!flush()) return fail(FailReason::WriteFailed, FileProblem(t.path, t.file.LastError()));
    written += r.received;
    switch (r.outcome) {
      case RangeOutcome::Complete:
        return true;
      case RangeOutcome::WriteFailed:
        return fail(FailReason::WriteFailed, FileProblem(t.path, t.file.LastError()));
      case RangeOutcome::Changed:
        return fail(FailReason::SourceChanged,
                    "the file changed on the server during the download");
      case RangeOutcome::Stopped:
        return false;
      case RangeOutcome::Failed:
        if (r.status == 200 && written == 0) {
          {
            std::lock_guard lock(t.lock);
            t.rangesIgnored = true;
          }
          return fail(FailReason::PieceGaveUp, "the server ignores ranges");
        }
        lastProblem = r.problem;
        break;
    }
  }
  return fail(FailReason::PieceGaveUp, "block " + std::to_string(n) + " gave up: " +
                                           (lastProblem.empty() ? "no whole reply" : lastProblem));
}

}  // namespace brisklet::download
