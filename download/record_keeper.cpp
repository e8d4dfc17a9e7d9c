#include "download/record_keeper.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/fs/file.h"

namespace brisklet::download {

RecordKeeper::RecordKeeper(platform::fs::File& file, std::string path, ControlRecord record,
                           KeeperOptions options)
    : file_(file),
      path_(std::move(path)),
      syncData_(std::move(options.syncData)),
      mergeWhole_(options.mergeWhole),
      durableEvery_(options.durableEvery),
      saveStep_(std::clamp<std::int64_t>(options.saveStep, 1, kSaveStep)),
      piecesDurable_(options.piecesDurable),
      record_(std::move(record)) {
  for (const RecordPiece& p : record_.pieces) pieces_[p.start] = {p, p.done};
  record_.pieces.clear();
}

RecordKeeper::~RecordKeeper() {
  {
    std::lock_guard lock(lock_);
    ending_ = true;
  }
  wake_.notify_all();
  if (durableThread_.joinable()) durableThread_.join();
}

void RecordKeeper::Start() {
  SaveNow(false);
  durableThread_ = std::thread(&RecordKeeper::DurableLoop, this);
}

void RecordKeeper::Track(std::int64_t start, std::int64_t end, std::int64_t id, std::int64_t done) {
  std::lock_guard lock(lock_);
  auto [it, added] = pieces_.try_emplace(start, Tracked{{id, start, end, done, 0}, done});
  if (!added) {
    it->second.piece.end = end;
    it->second.piece.id = id;
  }
  ++version_;
}

void RecordKeeper::Advance(std::int64_t start, std::int64_t done) {
  std::uint64_t version = 0;
  {
    std::lock_guard lock(lock_);
    auto it = pieces_.find(start);
    if (it == pieces_.end() || removed_) return;
    Tracked& t = it->second;
    if (done <= t.piece.done) return;
    t.piece.done = std::min(done, t.piece.end - t.piece.start);
    ++version_;
    const bool whole = t.piece.done == t.piece.end - t.piece.start;
    if (t.piece.done - t.saved < saveStep_ && !whole) return;
    t.saved = t.piece.done;
    if (whole && mergeWhole_) MergeAround(it);
    version = version_;
  }
  Save(version, false, false);
}

void RecordKeeper::Shrink(std::int64_t start, std::int64_t end) {
  std::lock_guard lock(lock_);
  auto it = pieces_.find(start);
  if (it == pieces_.end()) return;
  RecordPiece& p = it->second.piece;
  p.end = std::max(end, p.start + p.done);
  ++version_;
}

void RecordKeeper::Joined(std::int64_t joined, std::int64_t start) {
  std::uint64_t version = 0;
  {
    std::lock_guard lock(lock_);
    record_.joined = joined;
    pieces_.erase(start);
    version = ++version_;
  }
  Save(version, false, false);
}

// Merges the whole piece at `it` with whole neighbours that touch it. The merged piece is
// durable only as far as its durable bytes run on from its start: never more than was synced.
std::map<std::int64_t, RecordKeeper::Tracked>::iterator RecordKeeper::MergeAround(
    std::map<std::int64_t, Tracked>::iterator it) {
  auto whole = [](const RecordPiece& p) { return p.done == p.end - p.start; };
  auto merge = [&](std::map<std::int64_t, Tracked>::iterator a,
                   std::map<std::int64_t, Tracked>::iterator b) {
    RecordPiece& first = a->second.piece;
    const RecordPiece& second = b->second.piece;
    if (first.durable == first.end - first.start) first.durable += second.durable;
    first.end = second.end;
    first.done = first.end - first.start;
    a->second.saved = first.done;
    pieces_.erase(b);
    return a;
  };
  if (it != pieces_.begin()) {
    auto before = std::prev(it);
    if (before->second.piece.end == it->first && whole(before->second.piece))
      it = merge(before, it);
  }
  auto after = std::next(it);
  if (after != pieces_.end() && after->first == it->second.piece.end && whole(after->second.piece))
    it = merge(it, after);
  return it;
}

void RecordKeeper::Compact() {
  std::lock_guard lock(lock_);
  for (auto it = pieces_.begin(); it != pieces_.end(); ++it) {
    const RecordPiece& p = it->second.piece;
    if (p.done == p.end - p.start) it = MergeAround(it);
  }
  ++version_;
}

ControlRecord RecordKeeper::Snapshot() const {
  std::lock_guard lock(lock_);
  ControlRecord r = record_;
  r.pieces.reserve(pieces_.size());
  for (const auto& [start, t] : pieces_) r.pieces.push_back(t.piece);
  return r;
}

void RecordKeeper::SaveNow(bool durable) {
  std::uint64_t version = 0;
  {
    std::lock_guard lock(lock_);
    version = ++version_;
  }
  Save(version, durable, true);
}

// Writes the record unless a save that began after `version` already carried it. The
// connections' saves never queue behind each other: one that finds a save under way leaves its
// progress to it, and that save writes once more before it lets go. So every connection's
// progress reaches the record within one save, and a write costs the connections one save's
// time, not one per connection. (A request that comes just as the saver lets go waits for the
// next save: the record then says less than the disk holds, which only costs a re-fetch.)
void RecordKeeper::Save(std::uint64_t version, bool durable, bool wait) {
  std::unique_lock save(saveLock_, std::defer_lock);
  if (wait) {
    save.lock();
  } else if (!save.try_lock()) {
    std::lock_guard lock(lock_);
    wanted_ = std::max(wanted_, version);
    return;
  }
  for (;;) {
    if (durable || savedVersion_ < version) WriteOnce(durable);
    std::lock_guard lock(lock_);
    // Taken, so a failed write does not make this loop forever.
    const std::uint64_t wanted = std::exchange(wanted_, 0);
    if (removed_ || wanted <= savedVersion_) return;
    version = wanted;
    durable = false;
  }
}

// One write of the record as it stands; savedVersion_ tells how far it got. Under saveLock_.
void RecordKeeper::WriteOnce(bool durable) {
  ControlRecord r;
  std::uint64_t snapshotVersion = 0;
  {
    std::lock_guard lock(lock_);
    if (removed_) return;
    snapshotVersion = version_;
    record_.seq += 1;  // under saveLock_: saves reach the file in the order of their numbers
    r = record_;
    r.pieces.reserve(pieces_.size());
    for (auto& [start, t] : pieces_) {
      r.pieces.push_back(t.piece);
      t.saved = t.piece.done;  // this save carries every piece's progress
    }
  }
  // A failed save leaves the older record, which still describes bytes that are on disk.
  if (SaveControlRecord(file_, path_, r, durable)) savedVersion_ = snapshotVersion;
}

// Every durableEvery: note how far each piece is written, sync the data, then record those
// offsets as durable and save the record durably. Bytes written after the note are not
// claimed: they may not have been synced.
void RecordKeeper::DurableLoop() {
  std::unique_lock lock(lock_);
  for (;;) {
    if (wake_.wait_for(lock, durableEvery_, [&] { return ending_ || removed_; })) return;
    struct Written {
      std::int64_t start, end;
    };
    std::vector<Written> written;
    for (const auto& [start, t] : pieces_) written.push_back({start, start + t.piece.done});
    const std::int64_t joined = record_.joined;
    lock.unlock();
    const bool synced = syncData_();
    lock.lock();
    if (!synced || removed_) continue;
    record_.joinedDurable = std::max(record_.joinedDurable, joined);
    // A piece's durable prefix runs from its start through the noted bytes that follow on
    // without a gap (pieces merged meanwhile span several notes).
    std::size_t w = 0;
    for (auto& [start, t] : pieces_) {
      if (!piecesDurable_) break;
      while (w < written.size() && written[w].end <= start) ++w;
      std::int64_t cursor = start;
      for (std::size_t i = w; i < written.size() && written[i].start <= cursor; ++i)
        cursor = std::max(cursor, written[i].end);
      const std::int64_t durable = std::min(cursor, t.piece.end) - start;
      t.piece.durable = std::max(t.piece.durable, std::min(durable, t.piece.done));
    }
    const std::uint64_t version = ++version_;
    lock.unlock();
    Save(version, true, true);
    lock.lock();
  }
}

std::int64_t RecordKeeper::KeptBytes() const {
  std::lock_guard lock(lock_);
  std::int64_t kept = record_.joined;
  for (const auto& [start, t] : pieces_) kept += t.piece.done;
  return kept;
}

void RecordKeeper::Remove() {
  {
    std::lock_guard lock(lock_);
    removed_ = true;
  }
  wake_.notify_all();
  std::lock_guard save(saveLock_);  // a save under way ends first
  platform::fs::RemoveFile(path_);
}

}  // namespace brisklet::download
