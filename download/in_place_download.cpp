#include "download/in_place_download.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "download/block_plan.h"
#include "download/connection_gate.h"
#include "download/file_name.h"
#include "download/job_pieces.h"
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
  std::optional<ConnectionGate> gate;  // how many blocks are fetched at once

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
};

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
  const std::string temp = TemporaryPath(saveFolder, UniqueTag());

  Transfer t;
  t.file = platform::fs::File::Create(temp);
  if (!t.file.IsOpen() || !t.file.SetSize(size)) {
    failed.detail = FileProblem(temp, t.file.LastError());
    (void)t.file.Close();
    platform::fs::RemoveFile(temp);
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
  t.slotBlock.assign(static_cast<std::size_t>(t.threadLimit), 0);
  t.slotReady = std::vector<std::condition_variable>(static_cast<std::size_t>(t.threadLimit));
  if (t.blockCount > 0) Supervise(t);  // an empty file is whole already

  const bool closed = t.file.Close();
  bool complete = t.failure == FailReason::None && !Stopping() && t.doneBytes == t.fileSize;
  std::string finalPath;
  if (complete && !closed) {
    complete = false;
    t.failure = FailReason::WriteFailed;
    t.failureDetail = FileProblem(temp, t.file.LastError());
  } else if (complete) {
    const Placed placed = PlaceFinishedFile(temp, saveFolder, name);
    finalPath = placed.path;
    if (placed.error != 0) {
      complete = false;
      t.failure = FailReason::WriteFailed;
      t.failureDetail = FileProblem(saveFolder + name, placed.error);
    }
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
  for (std::int64_t handed = 0; handed < t.blockCount;) {
    // Stop() does not take the lock: the bounded wait notices it.
    t.changed.wait_for(lock, std::chrono::milliseconds(100),
                       [&] { return t.activeWorkers < t.threadLimit || over(); });
    if (over()) break;
    if (t.activeWorkers >= t.threadLimit) continue;
    std::size_t slot = 0;
    while (slot < threads.size() && t.slotBlock[slot] != 0) ++slot;
    handed += 1;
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
  std::int64_t written = 0;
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

  bool refused = false;  // the last attempt met a server at its connection limit: no pause
  for (int attempt = 0; attempt < t.retry.attempts; ++attempt) {
    if (Stopping()) return false;
    if (attempt > 0 && !refused && !t.retry.Pause(StopFlag())) return false;
    ConnectionGate::Pass pass = t.gate->Enter(StopFlag());
    if (!pass) return false;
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
    auto flush = [&] {
      std::int64_t got = static_cast<std::int64_t>(buffer.Pending());
      if (!buffer.Flush()) return false;
      std::lock_guard lock(t.lock);
      t.doneBytes += got;
      EmitBytes(t.doneBytes, t.fileSize);
      return true;
    };
    auto write = [&](std::int64_t, const std::uint8_t* data, std::size_t size) {
      if (buffer.Pending() + size > kWriteBufferBytes && !flush()) return false;
      return buffer.Add(data, size);
    };
    RangeResult r =
        FetchRange(fetch, write, [&](std::int64_t) { pass.Delivering(); }, &StopFlag());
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
        refused = t.gate->Refused(pass, r.status, r.retryAfter, StopFlag());
        if (refused) --attempt;  // not a try of its own: the server serves others meanwhile
        break;
    }
  }
  return fail(FailReason::PieceGaveUp, "block " + std::to_string(n) + " gave up: " +
                                           (lastProblem.empty() ? "no whole reply" : lastProblem));
}

}  // namespace brisklet::download
