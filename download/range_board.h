#pragma once
// The work list of one job's bytes, shared by both engines: the file as pieces [start, end),
// each queued, running (a connection fetches it; `delivered` counts the bytes it handed over,
// so start + delivered is the first byte not yet received) or done.
//
// The first plan is given as it stands (engine 0's segments, engine 1's blocks) and handed out
// in order. When a worker asks for work and nothing is queued, the board splits a running
// piece: the end of the remaining range of the piece expected to end last becomes a new piece
// and the running piece's end moves back to the split point. The split point is where both
// connections are expected to end together, the running one at its measured rate and the new
// one at the typical rate of the job's connections; with rates unknown or equal it is the
// middle of the largest remaining range. The connection learns of it through Deliver,
// which from then on accepts only the bytes before the new end: nothing past it is written,
// nothing is left out, and the connection ends there.
//
// A running piece can be given up (Release): its delivered bytes stay as a done piece of their
// own and the rest is queued as a new piece. A connection that has been silent while others of
// the job deliver is told to give up its piece through the cancel flag it registered with Take
// (CancelStalled).
//
// A piece whose request failed (NoteFailure) stays with its connection: until a byte of it
// arrives again no split hands part of it to another connection, and while the connection
// waits to try again (until Retrying) it is not given up as quiet. So a range is asked by one
// connection at a time and its failed attempts are counted in one place: the retry rule alone
// decides when it gives up.
//
// Piece ids are indexes into Snapshot(), from 0, in the order pieces were made: the first plan
// keeps its numbers (engine 0 names piece id's part file id + 1) and split-off pieces come after.
// Done pieces never change again, and the pieces always tile [0, fileSize) exactly. Every method
// may be called from any thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brisklet::download {

using BoardClock = std::chrono::steady_clock;

// The smallest piece a split makes, both engines: 131,073 bytes, engine 0's smallest segment.
inline constexpr std::int64_t kMinSplitPiece = 131073;
// A connection silent this long while others of its job deliver is given up (CancelStalled).
inline constexpr std::chrono::milliseconds kStallQuiet{1000};

enum class PieceState { Queued, Running, Done };

struct Piece {
  std::int64_t start = 0;
  std::int64_t end = 0;  // one past the last byte; moves back when the piece is split
  // Bytes from start handed over by its connections, in order: given to the engine's writer,
  // which may still hold the last of them in its write buffer until the piece is done.
  std::int64_t delivered = 0;
  PieceState state = PieceState::Queued;
  std::int64_t Length() const { return end - start; }
};

// A piece handed to a worker: what to fetch is [start + delivered, end) as of the Take.
struct Claim {
  std::size_t id = 0;
  Piece piece;
  bool split = false;  // made by splitting a running piece (not from the first plan)
};

// The "a-b" of a Range header for [start + delivered, end): b is end - 1, except that a range
// reaching the end of the file asks up to fileSize, as the plans' last ranges always did.
std::string RangeText(const Piece& piece, std::int64_t fileSize);

class RangeBoard {
 public:
  // `plan`: [start, end) ranges in file order that tile [0, fileSize); the last may be empty.
  // `minPiece`: the smallest piece a split may make. `done` (empty, or one flag per piece):
  // the pieces already whole, as a continued run finds them.
  RangeBoard(const std::vector<Piece>& plan, std::int64_t minPiece,
             const std::vector<bool>& done = {});

  // The first queued piece in id order, else a split of a running piece (`now` measures the
  // connections' rates); the piece is then
  // running and `cancel` (may be null) is its connection's flag, raised by CancelStalled and
  // CancelAll. Nothing when no piece is queued and none can be split.
  std::optional<Claim> Take(std::atomic<bool>* cancel,
                            BoardClock::time_point now = BoardClock::now());

  // `n` more bytes arrived for running piece `id`: `taken` of them lie before its end (fewer
  // than n once the piece was split behind them) and count as delivered; `whole` when the
  // piece then has every byte.
  struct Delivery {
    std::int64_t taken = 0;
    bool whole = false;
  };
  Delivery Deliver(std::size_t id, std::int64_t n, BoardClock::time_point now = BoardClock::now());

  // Every byte of running piece `id` was delivered (and is where the engine keeps it): done.
  void Finish(std::size_t id, BoardClock::time_point now = BoardClock::now());
  // The connection of running piece `id` gives it up: with bytes delivered the piece ends
  // after them and is done, and the rest is queued as a new piece; with none the whole piece
  // is queued again. Returns the id of the queued piece, nothing when no byte was missing.
  std::optional<std::size_t> Release(std::size_t id);

  // The request of running piece `id` failed (an error status, a broken or cut reply). Returns
  // the piece's failed attempts so far; a released piece's queued rest carries the count on.
  int NoteFailure(std::size_t id);
  // The piece's failed attempts so far.
  int Failures(std::size_t id) const;
  // The connection of piece `id` asks for it again after a failure: from now on it may be
  // found quiet again, timed from this request.
  void Retrying(std::size_t id, BoardClock::time_point now = BoardClock::now());

  // The worker of running piece `id` ends without finishing or releasing it (the job stops or
  // failed): its cancel flag is forgotten, before the flag itself goes; the piece stays as it is.
  void Leave(std::size_t id);

  // Raises the cancel flag of every running piece whose connection is stalled or lagging.
  // Stalled: nothing received for `quiet` since its last byte (3 × quiet since its Take, before
  // a first byte) while bytes of another piece arrived after that; when no byte arrives
  // anywhere nothing is raised, and the time-outs and retries decide. Lagging: its rate is under
  // a quarter of the job's typical rate and its rest would end more than a second later than on
  // a fresh connection. Returns how many flags it raised.
  int CancelStalled(std::chrono::milliseconds quiet,
                    BoardClock::time_point now = BoardClock::now());
  // Raises every running piece's cancel flag (a stop).
  void CancelAll();

  // Waits until a piece is queued or every piece is done, or `timeout` passes; true when
  // something may be taken or all is done.
  bool WaitForWork(std::chrono::milliseconds timeout);

  bool AllDone() const;
  // Sum of the lengths of done pieces.
  std::int64_t DoneBytes() const;
  Piece Get(std::size_t id) const;
  // The done piece that starts at `offset` and holds at least one byte, for joining in order.
  std::optional<Claim> DoneAt(std::int64_t offset) const;
  // Every piece, indexed by id.
  std::vector<Piece> Snapshot() const;

 private:
  struct Entry {
    Piece piece;
    std::atomic<bool>* cancel = nullptr;
    BoardClock::time_point lastByte{};     // or the Take, before the first byte
    bool sawByte = false;                  // a byte came since the Take
    BoardClock::time_point firstByteAt{};  // of this connection
    std::int64_t deliveredAtFirstByte = 0;
    int failures = 0;      // failed attempts of this range (a queued rest carries them on)
    bool failing = false;  // failed since its last byte: never split meanwhile
    bool waiting = false;  // for its next attempt: never found quiet meanwhile
  };
  static constexpr double kRateSampleBytes = 32768;  // fewer bytes tell no rate
  static double RateOf(const Entry& e, BoardClock::time_point now);
  double TypicalRate(BoardClock::time_point now) const;
  bool IsStalled(const Entry& e, std::chrono::milliseconds quiet, BoardClock::time_point now) const;
  static bool IsLagging(const Entry& e, double typical, BoardClock::time_point now);
  std::optional<std::size_t> SplitLargest(BoardClock::time_point now);
  void MarkDone(std::size_t id);
  void Requeue(std::size_t id);

  const std::int64_t minPiece_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
  // No piece before this id is queued: taking pieces in order stays linear in their number.
  std::size_t queuedFrom_ = 0;
  std::map<std::int64_t, std::size_t> doneAt_;  // done pieces holding a byte, by their start
  std::vector<double> finishedRates_;           // bytes per second of the latest finished claims
  BoardClock::time_point lastDelivery_{};       // the newest byte of any piece
};

}  // namespace brisklet::download
