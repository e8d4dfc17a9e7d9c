#include "download/control_record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "download/record_keeper.h"
#include "download/resume_plan.h"
#include "tests/support/sandbox.h"

namespace brisklet::download {
namespace {

using test::Sandbox;

ControlRecord Sample() {
  ControlRecord r;
  r.engine = 0;
  r.url = "http://127.0.0.1:8080/a b/file.bin?x=1";
  r.fileSize = 10'000'000'000;  // past 4 GiB
  r.validator = "\"etag-1\"";
  r.seq = 7;
  r.bootId = "0d2c6c3e-1b4f-4d57-8f00-2f0a3e1c9b11";
  r.joined = 4096;
  r.joinedDurable = 1024;
  r.segmentSize = 4095;
  r.pieces = {{2, 4096, 8192, 100, 50}, {3, 8192, 9'999'999'999, 0, 0}};
  return r;
}

TEST(ControlRecordTest, RoundTripsEveryField) {
  const ControlRecord r = Sample();
  EXPECT_EQ(DecodeControlRecord(EncodeControlRecord(r)), r);
  ControlRecord empty;
  empty.pieces.clear();
  EXPECT_EQ(DecodeControlRecord(EncodeControlRecord(empty)), empty);
}

// Anything but one whole record is rejected: a cut anywhere, a changed byte anywhere, numbers
// a whole checksum cannot make sane.
TEST(ControlRecordTest, RejectsEveryTruncationAndEveryChangedByte) {
  const std::string text = EncodeControlRecord(Sample());
  for (std::size_t n = 0; n < text.size(); ++n)
    EXPECT_FALSE(DecodeControlRecord(text.substr(0, n))) << "cut at " << n;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string damaged = text;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x04);
    EXPECT_FALSE(DecodeControlRecord(damaged)) << "byte " << i;
  }
  EXPECT_FALSE(DecodeControlRecord(text + "piece 1 0 1 0 0\n"));
}

TEST(ControlRecordTest, RejectsInsaneNumbersUnderAValidChecksum) {
  struct Case {
    const char* what;
    void (*change)(ControlRecord&);
  };
  const Case cases[] = {
      {"piece past the file", [](ControlRecord& r) { r.pieces[1].end = r.fileSize + 1; }},
      {"done past the piece", [](ControlRecord& r) { r.pieces[0].done = 4097; }},
      {"durable past done", [](ControlRecord& r) { r.pieces[0].durable = 101; }},
      {"joined past the file", [](ControlRecord& r) { r.joined = r.fileSize + 1; }},
      {"joined durable past joined", [](ControlRecord& r) { r.joinedDurable = r.joined + 1; }},
      {"start after end", [](ControlRecord& r) { r.pieces[0].start = 8193; }},
  };
  for (const Case& c : cases) {
    ControlRecord r = Sample();
    c.change(r);
    EXPECT_FALSE(DecodeControlRecord(EncodeControlRecord(r))) << c.what;
  }
}

TEST(ControlRecordTest, AfterAnotherBootOnlyDurableOffsetsAreTrusted) {
  const ControlRecord r = Sample();
  EXPECT_EQ(TrustedRecord(r, r.bootId), r);
  for (const std::string& boot : {std::string("another-boot"), std::string()}) {
    const ControlRecord t = TrustedRecord(r, boot);
    EXPECT_EQ(t.joined, 1024);
    EXPECT_EQ(t.pieces[0].done, 50);
    EXPECT_EQ(t.pieces[1].done, 0);
  }
  const std::string boot = CurrentBootId();
  EXPECT_EQ(boot.size(), 36u) << boot;
}

TEST(ControlRecordTest, MatchesOnlyTheSameDownload) {
  const ControlRecord r = Sample();
  EXPECT_TRUE(RecordMatches(r, 0, r.url, r.fileSize, r.validator));
  EXPECT_FALSE(RecordMatches(r, 1, r.url, r.fileSize, r.validator));
  EXPECT_FALSE(RecordMatches(r, 0, r.url + "2", r.fileSize, r.validator));
  EXPECT_FALSE(RecordMatches(r, 0, r.url, r.fileSize - 1, r.validator));
  EXPECT_FALSE(RecordMatches(r, 0, r.url, r.fileSize, "\"etag-2\""));
  EXPECT_FALSE(RecordMatches(r, 0, r.url, r.fileSize, ""));
  EXPECT_EQ(ResumeKey(0, r.url, "/a/"), ResumeKey(0, r.url, "/a/"));
  EXPECT_NE(ResumeKey(0, r.url, "/a/"), ResumeKey(1, r.url, "/a/"));
  EXPECT_NE(ResumeKey(0, r.url, "/a/"), ResumeKey(0, r.url, "/b/"));
}

// The newest whole slot wins; a damaged newest slot leaves the one before it; no whole slot,
// no record.
TEST(ControlRecordTest, TheNewestWholeSlotIsRead) {
  Sandbox box;
  const std::string path = (box.Root() / "record").string();
  ControlRecord r = Sample();
  for (std::uint64_t seq = 1; seq <= 4; ++seq) {
    r.seq = seq;
    r.pieces[0].done = static_cast<std::int64_t>(100 + seq);
    ASSERT_TRUE(SaveControlRecord(path, r, seq == 3));
    EXPECT_EQ(LoadControlRecord(path), r) << seq;
  }
  // Slots now: 0 holds seq 4, 1 seq 1, 3 seq 3 (durable). Damage slot 0: seq 3 is read.
  std::string file = Sandbox::ReadFile(path);
  file[20] ^= 1;
  Sandbox::WriteFile(path, file);
  EXPECT_EQ(LoadControlRecord(path)->seq, 3u);
  // A shorter record over a longer one in the same slot: only the new one is read.
  r.seq = 5;
  r.pieces.pop_back();
  ASSERT_TRUE(SaveControlRecord(path, r, false));
  EXPECT_EQ(LoadControlRecord(path), r);
  // Every slot cut: nothing.
  Sandbox::WriteFile(path, Sandbox::ReadFile(path).substr(0, 100));
  EXPECT_FALSE(LoadControlRecord(path));
  EXPECT_FALSE(LoadControlRecord(path + ".missing"));
  ControlRecord lines = Sample();
  lines.url += "\nsize 1";
  EXPECT_FALSE(SaveControlRecord(path, lines, false));
}

ControlRecord Fresh(int engine) {
  ControlRecord r;
  r.engine = engine;
  r.url = "http://127.0.0.1/f";
  r.fileSize = 8 << 20;
  r.bootId = CurrentBootId();
  return r;
}

// The record on disk follows the pieces within one save step, and whole touching pieces merge
// into one line when asked.
TEST(RecordKeeperTest, SavesEverySaveStepAndMergesWholeNeighbours) {
  Sandbox box;
  const std::string path = (box.Root() / "record").string();
  {
    RecordKeeper keeper(
        path, Fresh(1), [] { return true; }, true, std::chrono::hours(1));
    const std::int64_t mib = 1 << 20;
    for (std::int64_t b = 0; b < 3; ++b) keeper.Track(b * mib, (b + 1) * mib, b + 1);
    keeper.Start();
    keeper.Advance(0, kSaveStep - 1);
    EXPECT_EQ(LoadControlRecord(path)->pieces[0].done, 0);  // under one step: not yet
    keeper.Advance(mib, kSaveStep);
    EXPECT_EQ(LoadControlRecord(path)->pieces[0].done, kSaveStep - 1);  // carried along
    EXPECT_EQ(LoadControlRecord(path)->pieces[1].done, kSaveStep);
    keeper.Advance(2 * mib, mib);
    keeper.Advance(0, mib);
    keeper.Advance(mib, mib);
    const ControlRecord r = *LoadControlRecord(path);
    ASSERT_EQ(r.pieces.size(), 1u);
    EXPECT_EQ(r.pieces[0].start, 0);
    EXPECT_EQ(r.pieces[0].end, 3 * mib);
    EXPECT_EQ(r.pieces[0].done, 3 * mib);
    EXPECT_EQ(r.pieces[0].durable, 0);
  }
  EXPECT_TRUE(std::filesystem::exists(path));  // a stop keeps it
}

// The durable offsets are what was written before the data was synced, never later bytes.
TEST(RecordKeeperTest, DurableOffsetsAreTheBytesWrittenBeforeTheSync) {
  Sandbox box;
  const std::string path = (box.Root() / "record").string();
  std::atomic<int> syncs{0};
  RecordKeeper* self = nullptr;
  RecordKeeper keeper(
      path, Fresh(0),
      [&] {
        // Bytes that arrive while the data is synced are not durable yet.
        if (syncs.fetch_add(1) == 0) self->Advance(0, 3 * kSaveStep);
        return true;
      },
      false, std::chrono::milliseconds(20));
  self = &keeper;
  keeper.Track(0, 1 << 20, 1);
  keeper.Advance(0, kSaveStep);
  keeper.Start();
  while (syncs < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const ControlRecord r = keeper.Snapshot();
  EXPECT_EQ(r.pieces[0].done, 3 * kSaveStep);
  EXPECT_EQ(r.pieces[0].durable, 3 * kSaveStep);  // by the later syncs
  keeper.Remove();
  EXPECT_FALSE(std::filesystem::exists(path));
  keeper.Advance(0, 4 * kSaveStep);
  EXPECT_FALSE(std::filesystem::exists(path));  // no save after Remove
}

TEST(RecordKeeperTest, FirstSyncClaimsOnlyWhatWasWrittenBeforeIt) {
  Sandbox box;
  const std::string path = (box.Root() / "record").string();
  std::atomic<int> syncs{0};
  RecordKeeper* self = nullptr;
  RecordKeeper keeper(
      path, Fresh(0),
      [&] {
        if (syncs.fetch_add(1) == 0) self->Advance(0, 3 * kSaveStep);
        return syncs == 1;  // only the first sync succeeds
      },
      false, std::chrono::milliseconds(20));
  self = &keeper;
  keeper.Track(0, 1 << 20, 1);
  keeper.Advance(0, kSaveStep);
  keeper.Start();
  while (syncs < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const ControlRecord onDisk = *LoadControlRecord(path);
  EXPECT_EQ(onDisk.pieces[0].durable, kSaveStep);
  EXPECT_EQ(keeper.Snapshot().pieces[0].durable, kSaveStep);
}

}  // namespace
}  // namespace brisklet::download

namespace brisklet::download {
namespace {

// The work list of a continued run tiles the file: kept ranges done, gaps queued and cut at
// multiples of the unit, [0, from) done as one piece.
TEST(ResumePlanTest, KeptRangesAreDoneAndGapsAreQueuedInUnits) {
  struct Case {
    const char* what;
    std::vector<KeptRange> kept;
    std::int64_t from, size, unit;
    std::vector<std::pair<std::int64_t, std::int64_t>> pieces;  // [start, end)
    std::vector<bool> done;
  } cases[] = {
      {"nothing kept", {}, 0, 25, 10, {{0, 10}, {10, 20}, {20, 25}}, {false, false, false}},
      {"a kept range inside a unit",
       {{3, 4, 9}},
       0,
       25,
       10,
       {{0, 3}, {3, 7}, {7, 10}, {10, 20}, {20, 25}},
       {false, true, false, false, false}},
      {"joined prefix and a kept range to the end",
       {{12, 13, 1}},
       8,
       25,
       10,
       {{0, 8}, {8, 10}, {10, 12}, {12, 25}},
       {true, false, false, true}},
      {"everything kept", {{0, 25, 1}}, 0, 25, 10, {{0, 25}}, {true}},
  };
  for (const Case& c : cases) {
    const ResumePlan plan = PlanResume(c.kept, c.from, c.size, c.unit);
    std::vector<std::pair<std::int64_t, std::int64_t>> pieces;
    for (const Piece& p : plan.pieces) pieces.push_back({p.start, p.end});
    EXPECT_EQ(pieces, c.pieces) << c.what;
    EXPECT_EQ(plan.done, c.done) << c.what;
    ASSERT_EQ(plan.keptIds.size(), c.kept.size()) << c.what;
    for (std::size_t i = 0; i < c.kept.size(); ++i)
      EXPECT_EQ(plan.pieces[plan.keptIds[i]].start, c.kept[i].start) << c.what;
    // The board starts with exactly the done pieces done and hands out the rest in order.
    auto board = ResumeBoard(plan, 1);
    std::int64_t doneBytes = 0;
    for (std::size_t i = 0; i < plan.pieces.size(); ++i)
      if (plan.done[i]) doneBytes += plan.pieces[i].Length();
    EXPECT_EQ(board->DoneBytes(), doneBytes) << c.what;
    for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
      if (plan.done[i]) continue;
      std::optional<Claim> claim = board->Take(nullptr);
      ASSERT_TRUE(claim) << c.what;
      EXPECT_EQ(claim->id, i) << c.what;
      EXPECT_EQ(claim->piece.delivered, 0) << c.what;
    }
  }
}

TEST(ResumePlanTest, OverlappingOrOutOfRangeKeptRangesAreDropped) {
  const std::vector<KeptRange> kept = Disjoint(
      {{50, 10, 4}, {0, 5, 1}, {3, 4, 2}, {20, 0, 3}, {95, 10, 5}, {4, 1, 6}, {60, 5, 7}}, 2, 100);
  std::vector<std::int64_t> ids;
  for (const KeptRange& k : kept) ids.push_back(k.oldId);
  // {0,5} starts before `from`; {3,4} is then first; {4,1} overlaps it; {20,0} is empty;
  // {95,10} runs past the file.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 4, 7}));
}

}  // namespace
}  // namespace brisklet::download
