#pragma once
// The control record of a running job (control_record.h), kept up to date as its connections
// write. Workers report how far their piece is written once the bytes are in the file; the
// keeper replaces the record whenever a piece moved kSaveStep bytes since its last save, so a
// crash or a kill costs at most that much per connection. A thread of the keeper makes the data
// and then the record durable every few seconds (the offsets a lost power cannot take back).
//
// Pieces are named by their first byte. Whole pieces that touch are merged when the engine
// asks for it (engine 1 writes one file, so its finished blocks need no line each).
//
// Thread safety: every member may be called from any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "download/control_record.h"
#include "platform/fs/file.h"

namespace brisklet::download {

// The most a piece moves between two saves of the record, unless the engine asks for less.
inline constexpr std::int64_t kSaveStep = 256 * 1024;
// How long a durable save waits for the next: a lost power costs at most about this much.
inline constexpr std::chrono::seconds kDurableEvery{3};

// How a job's record is kept.
struct KeeperOptions {
  // Makes the job's data durable (fdatasync of its file); false when it failed.
  std::function<bool()> syncData;
  // Whole pieces that touch become one line (Compact, and as pieces finish).
  bool mergeWhole = false;
  std::chrono::milliseconds durableEvery = kDurableEvery;
  // How far a piece moves before the record is saved again (at most kSaveStep).
  std::int64_t saveStep = kSaveStep;
  // syncData makes the pieces' bytes durable too; false when it syncs only the joined file
  // (engine 0), whose `joined` bytes are then all a reboot keeps.
  bool piecesDurable = true;
};

class RecordKeeper {
 public:
  // `file` is the record's file, open (and locked) for the keeper's life; `path` its name in
  // the private state folder. `record` holds the job's fields and the pieces it continues from.
  RecordKeeper(platform::fs::File& file, std::string path, ControlRecord record,
               KeeperOptions options);
  // Ends the durable saves; the record stays on disk (Remove() removes it).
  ~RecordKeeper();
  RecordKeeper(const RecordKeeper&) = delete;
  RecordKeeper& operator=(const RecordKeeper&) = delete;

  // Starts the thread of the durable saves and writes the record once.
  void Start();

  // A piece [start, end) that is fetched from now on, with `done` bytes already written; a
  // piece already known keeps its progress.
  void Track(std::int64_t start, std::int64_t end, std::int64_t id, std::int64_t done = 0);
  // The piece at `start` has `done` bytes written (in the file, not only in a buffer).
  void Advance(std::int64_t start, std::int64_t done);
  // The piece at `start` now ends at `end` (its tail went to another piece); end ≥ its done.
  void Shrink(std::int64_t start, std::int64_t end);
  // Engine 0: the joined file holds the first `joined` bytes; the piece at `start` is in it and
  // no longer needs a line. Saved at once.
  void Joined(std::int64_t joined, std::int64_t start);

  // Merges every run of whole pieces that touch (after the pieces of an earlier run are in).
  void Compact();

  // The record as it stands.
  ControlRecord Snapshot() const;
  // The bytes the record says are written: what a later run continues from.
  std::int64_t KeptBytes() const;
  // Writes the record now (at a stop: everything written is then in it).
  void SaveNow(bool durable);
  // No more saves; the record file is removed (the job finished, failed or starts afresh).
  void Remove();

 private:
  struct Tracked {
    RecordPiece piece;
    std::int64_t saved = 0;  // done at the last save
  };
  // `wait` false: when another save is under way, leave this one to it (see Save).
  void Save(std::uint64_t version, bool durable, bool wait);
  void WriteOnce(bool durable);
  // Returns the piece `it` became part of.
  std::map<std::int64_t, Tracked>::iterator MergeAround(
      std::map<std::int64_t, Tracked>::iterator it);
  void DurableLoop();

  platform::fs::File& file_;
  const std::string path_;
  const std::function<bool()> syncData_;
  const bool mergeWhole_;
  const std::chrono::milliseconds durableEvery_;
  const std::int64_t saveStep_;
  const bool piecesDurable_;

  mutable std::mutex lock_;  // guards the fields below
  ControlRecord record_;     // its pieces live in pieces_ and are copied in at a save
  std::map<std::int64_t, Tracked> pieces_;
  std::uint64_t version_ = 0;  // raised by every change a save must carry
  // The newest version a connection asked to save while another save was under way: that save
  // writes once more before it ends.
  std::uint64_t wanted_ = 0;
  bool removed_ = false;
  bool ending_ = false;
  std::condition_variable wake_;

  std::mutex saveLock_;  // one save at a time, in order of the versions
  std::uint64_t savedVersion_ = 0;
  std::thread durableThread_;
};

}  // namespace brisklet::download
