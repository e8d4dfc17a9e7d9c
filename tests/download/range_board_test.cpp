#include "download/range_board.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "download/block_plan.h"
#include "download/segment_plan.h"

namespace brisklet::download {
namespace {

constexpr std::int64_t kMin = kMinSplitPiece;

// The pieces, in offset order, cover [0, fileSize) once: no gap, no overlap.
void ExpectTiles(const RangeBoard& board, std::int64_t fileSize) {
  std::vector<Piece> pieces = board.Snapshot();
  std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
    return a.start < b.start || (a.start == b.start && a.end < b.end);
  });
  std::int64_t at = 0;
  for (const Piece& p : pieces) {
    EXPECT_EQ(p.start, at) << "gap or overlap";
    EXPECT_LE(p.start, p.end);
    EXPECT_LE(p.delivered, p.Length());
    at = p.end;
  }
  EXPECT_EQ(at, fileSize);
}

TEST(RangeBoard, HandsOutTheFirstPlanInOrderThenSplitsTheLargestRemainder) {
  const std::int64_t size = 8 * kMin;
  RangeBoard board({{0, 4 * kMin}, {4 * kMin, size}}, kMin);
  std::vector<Claim> claims;
  for (int i = 0; i < 2; ++i) claims.push_back(*board.Take(nullptr));
  EXPECT_EQ(claims[0].id, 0u);
  EXPECT_EQ(claims[0].piece.start, 0);
  EXPECT_EQ(claims[0].piece.end, 4 * kMin);
  EXPECT_EQ(claims[1].piece.start, 4 * kMin);
  EXPECT_FALSE(claims[1].split);

  // Piece 1 is further along: piece 0 has the largest remainder and gives its second half.
  EXPECT_EQ(board.Deliver(0, kMin).taken, kMin);
  EXPECT_EQ(board.Deliver(1, 2 * kMin).taken, 2 * kMin);
  std::optional<Claim> third = board.Take(nullptr);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->split);
  EXPECT_EQ(third->id, 2u);
  EXPECT_EQ(third->piece.start, kMin + (3 * kMin + 1) / 2);
  EXPECT_EQ(third->piece.end, 4 * kMin);
  EXPECT_EQ(board.Get(0).end, third->piece.start);
  ExpectTiles(board, size);

  // The running connection of piece 0 keeps only the bytes before the new end.
  const std::int64_t room = board.Get(0).Length() - kMin;
  EXPECT_EQ(board.Deliver(0, room + 5000).taken, room);  // the rest of what arrived is not taken
  EXPECT_EQ(board.Deliver(0, 1).taken, 0);
  board.Finish(0);
  EXPECT_EQ(board.DoneBytes(), board.Get(0).Length());
  EXPECT_FALSE(board.AllDone());
}

TEST(RangeBoard, ASlowConnectionKeepsOnlyWhatItCanFetchWhileAFreshOneFetchesTheRest) {
  using std::chrono::seconds;
  const std::int64_t mib = 1048576;
  const auto t0 = BoardClock::now();
  RangeBoard board({{0, 4 * mib}, {4 * mib, 12 * mib}, {12 * mib, 13 * mib}}, kMin);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(board.Take(nullptr, t0));
  for (std::size_t i = 0; i < 3; ++i) board.Deliver(i, 1, t0);  // rates count from here
  board.Deliver(0, mib / 8, t0 + seconds(1));                   // 128 KiB/s: ends in 31 s
  board.Deliver(1, mib, t0 + seconds(1));  // 1 MiB/s: more bytes, but ends in 7 s
  board.Deliver(2, mib - 1, t0 + seconds(1));
  board.Finish(2, t0 + seconds(1));
  std::optional<Claim> split = board.Take(nullptr, t0 + seconds(1));
  ASSERT_TRUE(split);
  // The slow piece is split, not the one with more bytes to come in less time, and keeps a
  // ninth of its rest: both then end together, the new connection at the typical 1 MiB/s.
  const std::int64_t rest = 4 * mib - mib / 8 - 1;
  EXPECT_EQ(split->piece.end, 4 * mib);
  EXPECT_NEAR(static_cast<double>(split->piece.Length()), rest * 8.0 / 9.0, 16.0);
  EXPECT_EQ(board.Get(0).end, split->piece.start);
  ExpectTiles(board, 13 * mib);
}

TEST(RangeBoard, NeverSplitsBelowTheMinimumPiece) {
  struct Case {
    std::int64_t remaining;
    bool splits;
  } cases[] = {
      {2 * kMin, true}, {2 * kMin + 1, true}, {2 * kMin - 1, false}, {kMin, false}, {0, false}};
  for (const Case& c : cases) {
    const std::int64_t size = 3 * kMin;
    RangeBoard board({{0, size}}, kMin);
    ASSERT_TRUE(board.Take(nullptr));
    ASSERT_EQ(board.Deliver(0, size - c.remaining).taken, size - c.remaining);
    std::optional<Claim> split = board.Take(nullptr);
    EXPECT_EQ(split.has_value(), c.splits) << c.remaining;
    if (split) {
      EXPECT_GE(split->piece.Length(), kMin);
      EXPECT_GE(board.Get(0).end - (board.Get(0).start + board.Get(0).delivered), kMin);
    }
    ExpectTiles(board, size);
  }
}

TEST(RangeBoard, AReleasedPieceKeepsItsBytesAndQueuesTheRest) {
  struct Case {
    std::int64_t delivered;
    std::size_t queuedId;  // which piece is queued afterwards
    std::int64_t queuedStart;
  } cases[] = {{0, 0, 0}, {1000, 2, 1000}};
  for (const Case& c : cases) {
    const std::int64_t size = 4 * kMin;
    RangeBoard board({{0, 2 * kMin}, {2 * kMin, size}}, kMin);
    ASSERT_TRUE(board.Take(nullptr));
    ASSERT_TRUE(board.Take(nullptr));
    board.Deliver(0, c.delivered);
    std::optional<std::size_t> queued = board.Release(0);
    ASSERT_TRUE(queued);
    EXPECT_EQ(*queued, c.queuedId);
    // The queued remainder goes out before any split, from where the delivered bytes end.
    std::optional<Claim> next = board.Take(nullptr);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->id, c.queuedId);
    EXPECT_EQ(next->piece.start, c.queuedStart);
    EXPECT_EQ(next->piece.end, 2 * kMin);
    EXPECT_EQ(board.DoneBytes(), c.delivered);
    ExpectTiles(board, size);
  }
  // A piece given up with every byte delivered leaves nothing to queue.
  RangeBoard whole({{0, 100}}, kMin);
  ASSERT_TRUE(whole.Take(nullptr));
  whole.Deliver(0, 100);
  EXPECT_FALSE(whole.Release(0));
  EXPECT_TRUE(whole.AllDone());
}

TEST(RangeBoard, JoinOrderFollowsOffsetsNotIds) {
  const std::int64_t size = 4 * kMin;
  RangeBoard board({{0, size}}, kMin);
  ASSERT_TRUE(board.Take(nullptr));
  std::optional<Claim> tail = board.Take(nullptr);  // splits piece 0
  ASSERT_TRUE(tail);
  board.Deliver(tail->id, tail->piece.Length());
  board.Finish(tail->id);
  EXPECT_FALSE(board.DoneAt(0));  // the head is not done yet
  board.Deliver(0, board.Get(0).Length());
  board.Finish(0);
  std::vector<std::size_t> order;
  for (std::int64_t at = 0; at < size;) {
    std::optional<Claim> done = board.DoneAt(at);
    ASSERT_TRUE(done);
    order.push_back(done->id);
    at = done->piece.end;
  }
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE(board.AllDone());
  EXPECT_EQ(board.DoneBytes(), size);
}

TEST(RangeBoard, CancelsOnlyAQuietConnectionWhileOthersDeliver) {
  using std::chrono::milliseconds;
  const auto t0 = BoardClock::now();
  const milliseconds quiet(1000);
  struct Case {
    milliseconds quietLastByte;  // after t0; -1: none since the Take at t0
    milliseconds busyLastByte;   // after t0
    milliseconds checkAt;
    bool quietCancelled, busyCancelled;
  } cases[] = {
      {milliseconds(0), milliseconds(1100), milliseconds(1200), true, false},    // silent 1.2 s
      {milliseconds(0), milliseconds(300), milliseconds(1200), true, false},     // busy one done
      {milliseconds(100), milliseconds(1000), milliseconds(900), false, false},  // silent 0.8 s
      // Nothing arrived after the quiet one's last byte; the other went quiet first.
      {milliseconds(500), milliseconds(300), milliseconds(1600), false, true},
      {milliseconds(-1), milliseconds(1100), milliseconds(2000), false, false},  // no byte yet
      {milliseconds(-1), milliseconds(1100), milliseconds(3000), true, false},
  };
  for (const Case& c : cases) {
    RangeBoard board({{0, 4 * kMin}, {4 * kMin, 8 * kMin}}, kMin);
    std::atomic<bool> quietFlag{false}, busyFlag{false};
    ASSERT_TRUE(board.Take(&quietFlag, t0));
    ASSERT_TRUE(board.Take(&busyFlag, t0));
    if (c.quietLastByte.count() >= 0) board.Deliver(0, 100, t0 + c.quietLastByte);
    board.Deliver(1, 100, t0 + c.busyLastByte);
    EXPECT_EQ(board.CancelStalled(quiet, t0 + c.checkAt), c.quietCancelled + c.busyCancelled);
    EXPECT_EQ(quietFlag.load(), c.quietCancelled);
    EXPECT_EQ(busyFlag.load(), c.busyCancelled);
    board.CancelAll();
    EXPECT_TRUE(quietFlag.load() && busyFlag.load());
  }
}

TEST(RangeBoard, CancelsAConnectionFarSlowerThanTheOthers) {
  using std::chrono::seconds;
  const std::int64_t mib = 1048576;
  const auto t0 = BoardClock::now();
  struct Case {
    std::int64_t perSecond;  // of the piece watched; the others bring 1 MiB/s
    std::int64_t size;       // of its piece
    bool cancelled;
  } cases[] = {
      {mib / 8, 4 * mib, true},   // 8 times slower, 31 s to go
      {mib / 3, 4 * mib, false},  // a third of the rate: not a bad path
      {mib / 8, 250000, false},   // slow, but ends within a second anyway
  };
  for (const Case& c : cases) {
    RangeBoard board(
        {{0, c.size}, {c.size, c.size + 8 * mib}, {c.size + 8 * mib, c.size + 16 * mib}}, kMin);
    std::atomic<bool> flags[3] = {false, false, false};
    for (auto& flag : flags) ASSERT_TRUE(board.Take(&flag, t0));
    for (std::size_t i = 0; i < 3; ++i) board.Deliver(i, 1, t0);
    board.Deliver(0, c.perSecond, t0 + seconds(1));
    board.Deliver(1, mib, t0 + seconds(1));
    board.Deliver(2, mib, t0 + seconds(1));
    EXPECT_EQ(board.CancelStalled(kStallQuiet, t0 + seconds(1)), c.cancelled ? 1 : 0)
        << c.perSecond;
    EXPECT_EQ(flags[0].load(), c.cancelled);
  }
}

TEST(RangeBoard, PlansBecomePiecesThatTileTheFile) {
  for (std::int64_t size :
       {std::int64_t{0}, std::int64_t{131073}, std::int64_t{5} * kBlockSize + 7}) {
    RangeBoard segments(SegmentPieces(PlanSegments(size, PlanSegmentSize(size, 32)), size), kMin);
    ExpectTiles(segments, size);
    RangeBoard blocks(BlockPieces(size), kMin);
    ExpectTiles(blocks, size);
  }
  Piece last{5, 10, 2};
  EXPECT_EQ(RangeText(last, 10), "7-10");  // the last range asks up to the size, as planned
  EXPECT_EQ(RangeText(Piece{0, 5}, 10), "0-4");
}

}  // namespace
}  // namespace brisklet::download
