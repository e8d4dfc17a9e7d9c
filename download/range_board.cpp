#include "download/range_board.h"

#include <algorithm>

namespace brisklet::download {

std::string RangeText(const Piece& piece, std::int64_t fileSize) {
  const std::int64_t last = piece.end >= fileSize ? fileSize : piece.end - 1;
  return std::to_string(piece.start + piece.delivered) + "-" + std::to_string(last);
}

RangeBoard::RangeBoard(const std::vector<Piece>& plan, std::int64_t minPiece)
    : minPiece_(minPiece), entries_(plan.size()) {
  for (std::size_t i = 0; i < plan.size(); ++i) {
    entries_[i].piece = plan[i];
    entries_[i].piece.delivered = 0;
    entries_[i].piece.state = PieceState::Queued;
  }
}

std::optional<Claim> RangeBoard::Take(std::atomic<bool>* cancel, BoardClock::time_point now) {
  std::lock_guard lock(lock_);
  std::optional<std::size_t> id;
  bool split = false;
  for (std::size_t i = 0; i < entries_.size() && !id; ++i)
    if (entries_[i].piece.state == PieceState::Queued) id = i;
  if (!id) {
    id = SplitLargest(now);
    split = id.has_value();
  }
  if (!id) return std::nullopt;
  Entry& e = entries_[*id];
  e.piece.state = PieceState::Running;
  e.cancel = cancel;
  e.lastByte = now;
  e.sawByte = false;
  return Claim{*id, e.piece, split};
}

// The running piece with the most bytes still to come gives up the second half of them, when
// both halves hold at least minPiece_ bytes. The new piece is appended, already running.
std::optional<std::size_t> RangeBoard::SplitLargest(BoardClock::time_point now) {
  std::optional<std::size_t> largest;
  std::int64_t most = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Piece& p = entries_[i].piece;
    const std::int64_t remaining = p.end - (p.start + p.delivered);
    if (p.state == PieceState::Running && remaining > most) {
      most = remaining;
      largest = i;
    }
  }
  if (!largest || most / 2 < minPiece_) return std::nullopt;
  Piece& old = entries_[*largest].piece;
  const std::int64_t cut = old.start + old.delivered + (most + 1) / 2;
  Entry fresh;
  fresh.piece = {cut, old.end, 0, PieceState::Running};
  fresh.lastByte = now;
  old.end = cut;
  entries_.push_back(fresh);
  return entries_.size() - 1;
}

RangeBoard::Delivery RangeBoard::Deliver(std::size_t id, std::int64_t n,
                                         BoardClock::time_point now) {
  std::lock_guard lock(lock_);
  Entry& e = entries_.at(id);
  if (e.piece.state != PieceState::Running) return {};
  const std::int64_t room = e.piece.Length() - e.piece.delivered;
  const std::int64_t taken = n < room ? n : room;
  if (taken > 0) {
    e.piece.delivered += taken;
    e.lastByte = now;
    e.sawByte = true;
    lastDelivery_ = std::max(lastDelivery_, now);
  }
  return {taken, e.piece.delivered == e.piece.Length()};
}

void RangeBoard::Finish(std::size_t id) {
  {
    std::lock_guard lock(lock_);
    Entry& e = entries_.at(id);
    e.piece.state = PieceState::Done;
    e.cancel = nullptr;
  }
  changed_.notify_all();
}

std::optional<std::size_t> RangeBoard::Release(std::size_t id) {
  std::optional<std::size_t> queued;
  {
    std::lock_guard lock(lock_);
    Entry& e = entries_.at(id);
    e.cancel = nullptr;
    Piece& p = e.piece;
    if (p.delivered == 0 && p.Length() > 0) {
      p.state = PieceState::Queued;
      queued = id;
    } else {
      const std::int64_t cut = p.start + p.delivered;
      if (cut < p.end) {
        Entry rest;
        rest.piece = {cut, p.end, 0, PieceState::Queued};
        entries_.push_back(rest);
        queued = entries_.size() - 1;
      }
      Piece& kept = entries_[id].piece;  // the push may have moved it
      kept.end = cut;
      kept.state = PieceState::Done;
    }
  }
  changed_.notify_all();
  return queued;
}

int RangeBoard::CancelStalled(std::chrono::milliseconds quiet, BoardClock::time_point now) {
  std::lock_guard lock(lock_);
  int raised = 0;
  for (Entry& e : entries_) {
    if (e.piece.state != PieceState::Running || !e.cancel) continue;
    // Before its first byte a connection also waits for its connect and the server's answer.
    const auto limit = e.piece.delivered > 0 || e.sawByte ? quiet : 3 * quiet;
    // Quiet, while bytes of the job arrived after its last one: it is this connection, not
    // the network or the server as a whole. When nothing arrives at all the time-outs decide.
    if (now - e.lastByte < limit || lastDelivery_ <= e.lastByte) continue;
    if (!e.cancel->exchange(true)) ++raised;
  }
  return raised;
}

void RangeBoard::CancelAll() {
  std::lock_guard lock(lock_);
  for (Entry& e : entries_)
    if (e.piece.state == PieceState::Running && e.cancel) e.cancel->store(true);
}

bool RangeBoard::WaitForWork(std::chrono::milliseconds timeout) {
  std::unique_lock lock(lock_);
  auto ready = [&] {
    bool allDone = true;
    for (const Entry& e : entries_) {
      if (e.piece.state == PieceState::Queued) return true;
      allDone = allDone && e.piece.state == PieceState::Done;
    }
    return allDone;
  };
  return changed_.wait_for(lock, timeout, ready);
}

bool RangeBoard::AllDone() const {
  std::lock_guard lock(lock_);
  for (const Entry& e : entries_)
    if (e.piece.state != PieceState::Done) return false;
  return true;
}

std::int64_t RangeBoard::DoneBytes() const {
  std::lock_guard lock(lock_);
  std::int64_t sum = 0;
  for (const Entry& e : entries_)
    if (e.piece.state == PieceState::Done) sum += e.piece.Length();
  return sum;
}

Piece RangeBoard::Get(std::size_t id) const {
  std::lock_guard lock(lock_);
  return entries_.at(id).piece;
}

std::optional<Claim> RangeBoard::DoneAt(std::int64_t offset) const {
  std::lock_guard lock(lock_);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Piece& p = entries_[i].piece;
    if (p.state == PieceState::Done && p.start == offset && p.Length() > 0)
      return Claim{i, p, false};
  }
  return std::nullopt;
}

std::vector<Piece> RangeBoard::Snapshot() const {
  std::lock_guard lock(lock_);
  std::vector<Piece> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(e.piece);
  return out;
}

}  // namespace brisklet::download
