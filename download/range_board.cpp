#include "download/range_board.h"

#include <algorithm>

namespace brisklet::download {

std::string RangeText(const Piece& piece, std::int64_t fileSize) {
  const std::int64_t last = piece.end >= fileSize ? fileSize : piece.end - 1;
  return std::to_string(piece.start + piece.delivered) + "-" + std::to_string(last);
}

RangeBoard::RangeBoard(const std::vector<Piece>& plan, std::int64_t minPiece,
                       const std::vector<bool>& done)
    : minPiece_(minPiece), entries_(plan.size()) {
  for (std::size_t i = 0; i < plan.size(); ++i) {
    entries_[i].piece = plan[i];
    entries_[i].piece.delivered = 0;
    entries_[i].piece.state = PieceState::Queued;
    if (i < done.size() && done[i]) {
      entries_[i].piece.delivered = plan[i].Length();
      MarkDone(i);
    }
  }
}

void RangeBoard::MarkDone(std::size_t id) {
  Piece& p = entries_[id].piece;
  p.state = PieceState::Done;
  if (p.Length() > 0) doneAt_[p.start] = id;
}

void RangeBoard::Requeue(std::size_t id) {
  entries_[id].piece.state = PieceState::Queued;
  queuedFrom_ = std::min(queuedFrom_, id);
}

std::optional<Claim> RangeBoard::Take(std::atomic<bool>* cancel, BoardClock::time_point now) {
  std::lock_guard lock(lock_);
  std::optional<std::size_t> id;
  bool split = false;
  for (; queuedFrom_ < entries_.size() && !id; ++queuedFrom_)
    if (entries_[queuedFrom_].piece.state == PieceState::Queued) id = queuedFrom_;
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
  e.waiting = false;
  return Claim{*id, e.piece, split};
}

// A connection's rate in bytes per second since its first byte (so the request's round trip
// does not count); 0 while too little has come to tell.
double RangeBoard::RateOf(const Entry& e, BoardClock::time_point now) {
  if (!e.sawByte) return 0;
  const double bytes = static_cast<double>(e.piece.delivered - e.deliveredAtFirstByte);
  const double seconds = std::chrono::duration<double>(now - e.firstByteAt).count();
  return bytes >= kRateSampleBytes && seconds >= 0.25 ? bytes / seconds : 0;
}

// The rate a fresh connection can expect: the median of what the job's connections reached,
// running and finished; 0 before anything is known.
double RangeBoard::TypicalRate(BoardClock::time_point now) const {
  std::vector<double> rates = finishedRates_;
  for (const Entry& e : entries_)
    if (e.piece.state == PieceState::Running)
      if (double r = RateOf(e, now); r > 0) rates.push_back(r);
  if (rates.empty()) return 0;
  std::nth_element(rates.begin(), rates.begin() + rates.size() / 2, rates.end());
  return rates[rates.size() / 2];
}

// The running piece expected to end last gives up the end of its remaining range: the part a
// fresh connection at the typical rate would fetch in the time the running connection needs
// for the rest, so that both end together. With rates unknown (or equal) that is the second
// half of the largest remaining range. The new piece holds at least minPiece_ bytes; it is
// appended, already running.
std::optional<std::size_t> RangeBoard::SplitLargest(BoardClock::time_point now) {
  const double typical = TypicalRate(now);
  std::optional<std::size_t> chosen;
  double latest = 0;
  std::int64_t chosenCut = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Piece& p = entries_[i].piece;
    const std::int64_t next = p.start + p.delivered;
    const std::int64_t remaining = p.end - next;
    if (p.state != PieceState::Running || remaining <= 0 || entries_[i].failing) continue;
    const double rate = RateOf(entries_[i], now);
    std::int64_t given = remaining / 2;
    if (typical > 0 && rate > 0)
      given =
          static_cast<std::int64_t>(static_cast<double>(remaining) * typical / (rate + typical));
    given = std::min(given, remaining);
    if (given < minPiece_) continue;
    // Seconds until it ends (bytes alone when no rate is known at all).
    const double pace = typical > 0 ? (rate > 0 ? rate : typical) : 1.0;
    const double ends = static_cast<double>(remaining) / pace;
    if (ends > latest) {
      latest = ends;
      chosen = i;
      chosenCut = p.end - given;
    }
  }
  if (!chosen) return std::nullopt;
  Piece& old = entries_[*chosen].piece;
  Entry fresh;
  fresh.piece = {chosenCut, old.end, 0, PieceState::Running};
  old.end = chosenCut;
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
    if (!e.sawByte) {
      e.firstByteAt = now;
      e.deliveredAtFirstByte = e.piece.delivered;  // the first piece of data tells no rate
    }
    e.piece.delivered += taken;
    e.failing = false;
    e.lastByte = now;
    e.sawByte = true;
    lastDelivery_ = std::max(lastDelivery_, now);
  }
  return {taken, e.piece.delivered == e.piece.Length()};
}

void RangeBoard::Finish(std::size_t id, BoardClock::time_point now) {
  {
    std::lock_guard lock(lock_);
    Entry& e = entries_.at(id);
    if (double r = RateOf(e, now); r > 0) {
      if (finishedRates_.size() >= 64) finishedRates_.erase(finishedRates_.begin());
      finishedRates_.push_back(r);
    }
    MarkDone(id);
    e.cancel = nullptr;
  }
  changed_.notify_all();
}

int RangeBoard::NoteFailure(std::size_t id) {
  std::lock_guard lock(lock_);
  Entry& e = entries_.at(id);
  e.waiting = true;
  e.failing = true;
  return ++e.failures;
}

void RangeBoard::Retrying(std::size_t id, BoardClock::time_point now) {
  std::lock_guard lock(lock_);
  Entry& e = entries_.at(id);
  e.waiting = false;
  e.lastByte = now;
  e.sawByte = false;  // the new request waits for its connect and the server's answer
}

int RangeBoard::Failures(std::size_t id) const {
  std::lock_guard lock(lock_);
  return entries_.at(id).failures;
}

std::optional<std::size_t> RangeBoard::Release(std::size_t id) {
  std::optional<std::size_t> queued;
  {
    std::lock_guard lock(lock_);
    Entry& e = entries_.at(id);
    e.cancel = nullptr;
    Piece& p = e.piece;
    if (p.delivered == 0 && p.Length() > 0) {
      Requeue(id);
      queued = id;
    } else {
      const std::int64_t cut = p.start + p.delivered;
      if (cut < p.end) {
        Entry rest;
        rest.piece = {cut, p.end, 0, PieceState::Running};
        rest.failures = e.failures;
        rest.failing = e.failing;
        entries_.push_back(rest);
        queued = entries_.size() - 1;
        Requeue(*queued);
      }
      entries_[id].piece.end = cut;  // the push may have moved the entry
      MarkDone(id);
    }
  }
  changed_.notify_all();
  return queued;
}

int RangeBoard::CancelStalled(std::chrono::milliseconds quiet, BoardClock::time_point now) {
  std::lock_guard lock(lock_);
  const double typical = TypicalRate(now);
  int raised = 0;
  for (Entry& e : entries_) {
    if (e.piece.state != PieceState::Running || !e.cancel) continue;
    if (IsStalled(e, quiet, now) || IsLagging(e, typical, now))
      if (!e.cancel->exchange(true)) ++raised;
  }
  return raised;
}

// Quiet for `quiet` (3 × quiet before a first byte: it also waits for its connect and the
// server's answer) while bytes of the job arrived after its last one: it is this connection,
// not the network or the server as a whole. When nothing arrives at all the time-outs decide.
bool RangeBoard::IsStalled(const Entry& e, std::chrono::milliseconds quiet,
                           BoardClock::time_point now) const {
  if (e.waiting) return false;  // waits to try again: not quiet, the retry rule decides
  const auto limit = e.sawByte ? quiet : 3 * quiet;
  return now - e.lastByte >= limit && lastDelivery_ > e.lastByte;
}

// Far slower than the job's typical connection: under a quarter of its rate, and ending its
// rest more than a second later than a fresh connection would (which costs a round trip or a
// connect). A bad path stays bad for every request on its connection: a new one is better.
bool RangeBoard::IsLagging(const Entry& e, double typical, BoardClock::time_point now) {
  const double rate = RateOf(e, now);
  if (e.waiting || rate <= 0 || typical <= 0 || rate * 4 >= typical) return false;
  const double remaining = static_cast<double>(e.piece.end - e.piece.start - e.piece.delivered);
  return remaining / rate > remaining / typical + 1.0;
}

void RangeBoard::Leave(std::size_t id) {
  std::lock_guard lock(lock_);
  entries_.at(id).cancel = nullptr;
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
  const auto at = doneAt_.find(offset);
  if (at == doneAt_.end()) return std::nullopt;
  return Claim{at->second, entries_[at->second].piece, false};
}

std::vector<Piece> RangeBoard::Snapshot() const {
  std::lock_guard lock(lock_);
  std::vector<Piece> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(e.piece);
  return out;
}

}  // namespace brisklet::download
