#pragma once
// The part of a job that runs while its connections work: the state they share (one per job,
// on the job's thread until every worker is gone), the loop every worker runs, the fetch of one
// piece, and the supervisor that watches them. Both engines run this; what differs comes from
// the engine (job_engine.h).
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "download/connection_gate.h"
#include "download/fault.h"
#include "download/range_board.h"

namespace brisklet::download {

// How often a piece is tried and how long to wait between tries.
struct RetryRule {
  int attempts = 1;
  int pauseMs = 0;
  // Waits pauseMs, cut short when `stop` rises; false when it did.
  bool Pause(const std::atomic<bool>& stop) const;
};

class DownloadJob;
class JobEngine;
class PieceSink;
class RecordKeeper;
struct FirstPlan;

// Fetches piece `id`; `cancel` is the piece's flag on the board (raised when the connection
// is given up); `pass` the connection's slot. False when the worker is to end.
using FetchPieceFn =
    std::function<bool(std::size_t id, std::atomic<bool>& cancel, ConnectionGate::Pass& pass)>;

// Takes pieces until every byte is done, `stop` rises, or `fetch` returns false. A worker
// waiting for a slot holds no piece, so the others may take or split it meanwhile.
void WorkPieces(RangeBoard& board, ConnectionGate& gate, const std::atomic<bool>& stop,
                const FetchPieceFn& fetch);

class JobWork {
 public:
  struct Target {
    std::string url;
    std::string validator;
    std::int64_t fileSize = 0;
  };
  // `plan` gives the board (kept here), the piece count, connections and attempts; `keeper` (may
  // be null) follows what is written.
  JobWork(DownloadJob& job, JobEngine& engine, Target target, FirstPlan& plan,
          RecordKeeper* keeper);

  // Starts the workers and watches them until every one is gone: every 100 ms (sooner when a
  // piece finishes or a worker ends) it gives up connections that went quiet while others
  // deliver and lets the engine work between waits; a stop or failure cuts every connection.
  void Run();

  // The first failure of the job, if any.
  Fault FirstFault() const;
  // A piece came as the whole file: the server ignores ranges.
  bool RangesIgnored() const;
  const RangeBoard& Board() const { return *board_; }
  std::int64_t BytesDone() const;

 private:
  class Writer;
  void Worker();
  bool FetchPiece(std::size_t id, std::atomic<bool>& cancel, ConnectionGate::Pass& pass);
  bool Whole(std::size_t id, PieceSink& sink);
  bool GiveBack(std::size_t id, PieceSink& sink);
  bool Fail(Fault fault);
  void ReportPieces();
  void Written(const Piece& piece, std::int64_t pieceDone, std::int64_t added);
  std::string GaveUp(std::size_t id, const std::string& lastProblem) const;

  DownloadJob& job_;
  JobEngine& engine_;
  const Target target_;
  std::unique_ptr<RangeBoard> board_;
  const std::int64_t pieceCount_;
  const int connections_;
  const RetryRule retry_;
  std::optional<ConnectionGate> gate_;
  RecordKeeper* const keeper_;

  mutable std::mutex lock_;          // guards the fields below and every piece event
  std::condition_variable changed_;  // a worker ended, or a piece finished
  int workers_ = 0;                  // started and not yet gone
  int finishedPieces_ = 0;
  std::int64_t reportedPieces_ = 0;  // as OnPieceDone counted them
  Fault fault_;                      // the first failure wins
  bool rangesIgnored_ = false;

  mutable std::mutex bytesLock_;  // byte events one at a time, in the order of their counts
  std::int64_t bytesDone_ = 0;
};

}  // namespace brisklet::download
