#pragma once
// What an engine brings to a DownloadJob. The job runs the same sequence for both engines
// (probe, name, one-stream fallback, state, record, work list, connections, finish:
// download_job.h); an engine supplies only what differs:
//   - its request profile: how it probes, the header lines of a piece's request, the name it
//     gives the file;
//   - its first plan: the pieces of the work list, fresh or continuing an earlier run;
//   - its piece store: where a piece's bytes go while it is fetched, and how the pieces become
//     the job's temporary file (part files joined in offset order, or writes in place).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/control_record.h"
#include "download/download_job.h"
#include "download/engine.h"
#include "download/fault.h"
#include "download/job_state.h"
#include "download/probe.h"
#include "download/range_board.h"
#include "download/record_keeper.h"
#include "platform/fs/file.h"
#include "platform/http/http_transfer.h"

namespace brisklet::download {

// What the job knows when its engine lays out the work: the probe's answers and the claimed
// state (the temporary file open, the record locked when resumable).
struct JobLayout {
  const JobSettings& settings;
  JobState& state;
  std::string saveFolder;  // exists, ends in "/"
  std::string name;        // the file's name (UTF-8, safe)
  std::int64_t fileSize = 0;
  // The record an earlier run left that the job may continue; an engine that finds its bytes
  // unfit resets it (the job then starts afresh).
  std::optional<ControlRecord> previous;
};

// The work list an engine lays out.
struct FirstPlan {
  std::unique_ptr<RangeBoard> board;
  std::int64_t pieceCount = 0;  // pieces of the plan (segments or blocks): OnPieceDone's count
  int connections = 1;          // workers started, and the most connections open at once
  int attempts = 1;             // tries per piece
  std::int64_t already = 0;     // bytes an earlier run left that are not fetched again
  std::vector<RecordPiece> recordPieces;  // the record's lines for those bytes
};

// Where one piece's bytes go while it is fetched; made per piece, on its worker's thread.
class PieceSink {
 public:
  virtual ~PieceSink() = default;
  virtual platform::fs::File& File() = 0;
  virtual const std::string& Path() const = 0;
  // Where in File() the piece's first byte goes.
  virtual std::int64_t Origin(const Piece& piece) const = 0;
  // Every byte of the piece is written.
  virtual Fault Whole() { return {}; }
  // The piece goes back to the work list with `delivered` bytes written.
  virtual Fault GiveBack(std::int64_t delivered) { return {}; }
  // The piece ends unfinished with the job; `keep`: the job keeps its state for a later run.
  virtual void Abandon(bool keep) {}
};

class JobEngine {
 public:
  virtual ~JobEngine() = default;
  virtual Engine Kind() const = 0;

  // The request profile.
  virtual Probe ProbeFile(const JobSettings& settings, const std::atomic<bool>& stop) const = 0;
  // The name the engine gives the file (made safe), before the caller's JobSettings::fileName.
  virtual std::string ServerName(const JobSettings& settings, const Probe& probe) const = 0;
  // What OnProbed reports when one connection streams the file (-1: unknown).
  virtual std::int64_t StreamSizeHint(const Probe& probe) const = 0;
  // A piece's header lines, in the engine's order; `range` is "a-b".
  virtual std::vector<platform::http::Header> PieceHeaders(const std::string& url,
                                                           const std::string& range,
                                                           const std::string& validator) const = 0;
  // What a piece of the first plan is called in a message ("segment", "block").
  virtual const char* PieceWord() const = 0;

  // The first plan. May reset layout.previous. A fault fails the job (its state is cleared).
  virtual Fault Lay(JobLayout& layout, FirstPlan& plan) = 0;
  // The engine's fields of a new record (after Lay).
  virtual void FillRecord(ControlRecord& record) const {}
  // How the record is kept; `data` is the job's temporary file.
  virtual KeeperOptions Keeping(platform::fs::File& data) const = 0;
  // The job's record keeper (null: the job is not resumable), before any worker starts.
  virtual void Attach(RecordKeeper* keeper) {}
  // Starts one worker that runs `work`; false when none could be started (`work` is dropped).
  virtual bool Launch(std::function<void()> work) = 0;
  // Every worker Launch started has returned (called once the job's count of them is zero).
  virtual void JoinWorkers() {}
  // How many pieces of the first plan's count are whole, as OnPieceDone reports them.
  virtual std::int64_t WholePieces(const RangeBoard& board, std::int64_t pieceCount,
                                   std::int64_t fileSize) const = 0;
  // Where piece `id` goes; null with `fault` set when that cannot be made.
  virtual std::unique_ptr<PieceSink> OpenPiece(std::size_t id, Fault& fault) = 0;
  // Between the supervisor's waits, while connections run.
  virtual Fault Tick() { return {}; }
  // Every piece is done: the temporary file is to hold every byte afterwards.
  virtual Fault Complete() { return {}; }
  // The job is over; `keep`: stopped with its state kept for a later run. Called once, also
  // when Lay failed.
  virtual void Close(bool keep) {}
};

}  // namespace brisklet::download
