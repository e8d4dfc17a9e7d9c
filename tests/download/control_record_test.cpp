#include "download/control_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "download/job_state.h"
#include "download/record_keeper.h"
#include "download/resume_plan.h"
#include "platform/paths.h"
#include "tests/support/sandbox.h"

namespace brisklet::download {
namespace {

using test::Sandbox;

std::optional<ControlRecord> Load(const std::string& path) {
  platform::fs::File file = platform::fs::File::OpenForReading(path);
  return LoadControlRecord(file);
}

bool Save(const std::string& path, const ControlRecord& r, bool durable) {
  platform::fs::File file = platform::fs::File::OpenOrCreate(path);
  return SaveControlRecord(file, path, r, durable);
}

ControlRecord Sample() {
  ControlRecord r;
  r.engine = Engine::PartFiles;
  r.url = "http://127.0.0.1:8080/a b/file.bin?x=1";
  r.saveFolder = "/home/u/下载 x/";
  r.dataTag = "0123456789abcdef";
  r.dataDevice = 2049;
  r.dataInode = 18'446'744'073'709'551'615u;  // every bit of an inode number
  r.fileSize = 10'000'000'000;                // past 4 GiB
  r.validator = "\"etag-1\"";
  r.seq = 7;
  r.bootId = "0d2c6c3e-1b4f-4d57-8f00-2f0a3e1c9b11";
  r.joined = 4096;
  r.joinedDurable = 1024;
  r.segmentSize = 312'500'000;  // 32 segments
  r.pieces = {{2, 4096, 8192, 100, 50}, {3, 8192, 9'999'999'999, 0, 0}};
  return r;
}

TEST(ControlRecordTest, RoundTripsEveryField) {
  const ControlRecord r = Sample();
  EXPECT_EQ(DecodeControlRecord(EncodeControlRecord(r)), r);
  ControlRecord empty;
  empty.engine = Engine::InPlace;
  empty.dataTag = "1-2-3";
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
      // Continuing from these would cost time out of proportion to the file.
      {"engine 0's segments of one byte", [](ControlRecord& r) { r.segmentSize = 1; }},
      {"engine 0's segments under its smallest", [](ControlRecord& r) { r.segmentSize = 131071; }},
      {"engine 0's segments too many for its size",
       [](ControlRecord& r) { r.segmentSize = r.fileSize / 5000; }},
      {"more pieces than a job tracks",
       [](ControlRecord& r) { r.pieces.resize(kMaxRecordPieces + 1, r.pieces[0]); }},
      {"a data tag that is not a tag", [](ControlRecord& r) { r.dataTag = "../x"; }},
      {"no data tag", [](ControlRecord& r) { r.dataTag.clear(); }},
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
  EXPECT_TRUE(RecordMatches(r, Engine::PartFiles, r.url, r.fileSize, r.validator));
  EXPECT_FALSE(RecordMatches(r, Engine::InPlace, r.url, r.fileSize, r.validator));
  EXPECT_FALSE(RecordMatches(r, Engine::PartFiles, r.url + "2", r.fileSize, r.validator));
  EXPECT_FALSE(RecordMatches(r, Engine::PartFiles, r.url, r.fileSize - 1, r.validator));
  EXPECT_FALSE(RecordMatches(r, Engine::PartFiles, r.url, r.fileSize, "\"etag-2\""));
  EXPECT_FALSE(RecordMatches(r, Engine::PartFiles, r.url, r.fileSize, ""));
  EXPECT_EQ(ResumeKey(Engine::PartFiles, r.url, "/a/"), ResumeKey(Engine::PartFiles, r.url, "/a/"));
  EXPECT_NE(ResumeKey(Engine::PartFiles, r.url, "/a/"), ResumeKey(Engine::InPlace, r.url, "/a/"));
  EXPECT_NE(ResumeKey(Engine::PartFiles, r.url, "/a/"), ResumeKey(Engine::PartFiles, r.url, "/b/"));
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
    ASSERT_TRUE(Save(path, r, seq == 3));
    EXPECT_EQ(Load(path), r) << seq;
  }
  // Slots now: 0 holds seq 4, 1 seq 1, 3 seq 3 (durable). Damage slot 0: seq 3 is read.
  std::string file = Sandbox::ReadFile(path);
  file[20] ^= 1;
  Sandbox::WriteFile(path, file);
  EXPECT_EQ(Load(path)->seq, 3u);
  // A shorter record over a longer one in the same slot: only the new one is read.
  r.seq = 5;
  r.pieces.pop_back();
  ASSERT_TRUE(Save(path, r, false));
  EXPECT_EQ(Load(path), r);
  // Every slot cut: nothing.
  Sandbox::WriteFile(path, Sandbox::ReadFile(path).substr(0, 100));
  EXPECT_FALSE(Load(path));
  EXPECT_FALSE(Load(path + ".missing"));
  ControlRecord lines = Sample();
  lines.url += "\nsize 1";
  EXPECT_FALSE(Save(path, lines, false));
  lines = Sample();
  lines.saveFolder += "\n";
  EXPECT_FALSE(Save(path, lines, false));
}

ControlRecord Fresh(Engine engine) {
  ControlRecord r;
  r.engine = engine;
  r.url = "http://127.0.0.1/f";
  r.fileSize = 8 << 20;
  r.bootId = CurrentBootId();
  r.dataTag = "f";
  r.segmentSize = engine == Engine::PartFiles ? 1 << 20 : 0;
  return r;
}

// The record on disk follows the pieces within one save step, and whole touching pieces merge
// into one line when asked.
TEST(RecordKeeperTest, SavesEverySaveStepAndMergesWholeNeighbours) {
  Sandbox box;
  const std::string path = (box.Root() / "record").string();
  {
    platform::fs::File file = platform::fs::File::OpenOrCreate(path);
    RecordKeeper keeper(file, path, Fresh(Engine::InPlace),
                        {.syncData = [] { return true; },
                         .mergeWhole = true,
                         .durableEvery = std::chrono::hours(1)});
    const std::int64_t mib = 1 << 20;
    for (std::int64_t b = 0; b < 3; ++b) keeper.Track(b * mib, (b + 1) * mib, b + 1);
    keeper.Start();
    keeper.Advance(0, kSaveStep - 1);
    EXPECT_EQ(Load(path)->pieces[0].done, 0);  // under one step: not yet
    keeper.Advance(mib, kSaveStep);
    EXPECT_EQ(Load(path)->pieces[0].done, kSaveStep - 1);  // carried along
    EXPECT_EQ(Load(path)->pieces[1].done, kSaveStep);
    keeper.Advance(2 * mib, mib);
    keeper.Advance(0, mib);
    keeper.Advance(mib, mib);
    const ControlRecord r = *Load(path);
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
  platform::fs::File file = platform::fs::File::OpenOrCreate(path);
  RecordKeeper keeper(file, path, Fresh(Engine::PartFiles),
                      {.syncData =
                           [&] {
                             // Bytes that arrive while the data is synced are not durable yet.
                             if (syncs.fetch_add(1) == 0) self->Advance(0, 3 * kSaveStep);
                             return true;
                           },
                       .durableEvery = std::chrono::milliseconds(20)});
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
  platform::fs::File file = platform::fs::File::OpenOrCreate(path);
  RecordKeeper keeper(file, path, Fresh(Engine::PartFiles),
                      {.syncData =
                           [&] {
                             if (syncs.fetch_add(1) == 0) self->Advance(0, 3 * kSaveStep);
                             return syncs == 1;  // only the first sync succeeds
                           },
                       .durableEvery = std::chrono::milliseconds(20)});
  self = &keeper;
  keeper.Track(0, 1 << 20, 1);
  keeper.Advance(0, kSaveStep);
  keeper.Start();
  while (syncs < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const ControlRecord onDisk = *Load(path);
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

namespace brisklet::download {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

// Where a job's state is claimed: the record in the private state folder, the temporary file
// made exclusively in the save folder, and nothing found there taken unless the record made it.
class JobStateTest : public ::testing::Test {
 public:
  JobStateTest() { fs::create_directories(SaveFolder()); }
  std::string StateFolder() const { return (box_.StateHome() / "brisklet/jobs").string() + "/"; }
  std::string SaveFolder() const { return (box_.Root() / "save").string() + "/"; }
  std::string Key() const { return ResumeKey(Engine::InPlace, kUrl, SaveFolder()); }
  std::string KeyData() const { return TemporaryPath(SaveFolder(), Key()); }
  std::string KeyRecord() const { return StateFolder() + Key() + ".resume"; }
  JobState Claim() const {
    return ClaimJobState(StateFolder(), SaveFolder(), Engine::InPlace, kUrl);
  }
  // A job that ran and stopped: its record names its file, which holds `bytes`.
  void LeaveState(const std::string& bytes) const {
    JobState state = Claim();
    ASSERT_TRUE(state.resumable);
    ASSERT_TRUE(state.data.WriteAt(0, bytes.data(), bytes.size()));
    ControlRecord r =
        NewRecord(state, Engine::InPlace, kUrl, static_cast<std::int64_t>(bytes.size()), "\"e\"");
    r.pieces = {{0, 0, static_cast<std::int64_t>(bytes.size()),
                 static_cast<std::int64_t>(bytes.size()), 0}};
    ASSERT_TRUE(SaveControlRecord(state.record, state.recordPath, r, false));
  }
  static constexpr const char* kUrl = "http://127.0.0.1/f.bin";
  Sandbox box_;
};

TEST_F(JobStateTest, ANewJobsRecordIsPrivateAndItsFileIsNew) {
  JobState state = Claim();
  ASSERT_TRUE(state.resumable);
  EXPECT_EQ(state.tag, Key());
  EXPECT_EQ(state.dataPath, KeyData());
  EXPECT_EQ(state.recordPath, KeyRecord());
  EXPECT_FALSE(state.found);
  EXPECT_EQ(fs::status(StateFolder()).permissions() & fs::perms::all, fs::perms::owner_all);
  // Only the temporary file is in the save folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(SaveFolder()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{".brisklet-" + Key() + ".part"});
  // A second job of the same download at the same time: a name of its own, no record.
  JobState second = Claim();
  EXPECT_FALSE(second.resumable);
  EXPECT_NE(second.dataPath, state.dataPath);
  EXPECT_TRUE(second.data.IsOpen());
}

TEST_F(JobStateTest, TheFileAnEarlierRunLeftIsAdoptedWhileItIsThatFile) {
  LeaveState("earlier bytes");
  JobState state = Claim();
  ASSERT_TRUE(state.found);
  EXPECT_EQ(state.dataPath, KeyData());
  std::string held;
  ASSERT_TRUE(state.data.ReadAll(held, 100));
  EXPECT_EQ(held, "earlier bytes");
  EXPECT_TRUE(PreviousRecord(state, Engine::InPlace, kUrl, 13, "\"e\""));
}

// Whatever stands under the names a stopped or killed job leaves, put there by anyone else,
// is never taken as the job's bytes, never followed, never waited on, and left as it is.
TEST_F(JobStateTest, WhatOthersPutUnderTheJobsNamesIsNeverTaken) {
  const fs::path victim = box_.Root() / "victim";
  struct Case {
    const char* what;
    bool earlierRun;  // a real record and file of an earlier run exist first
    std::function<void(const JobStateTest&)> plant;
  };
  const Case cases[] = {
      // (Made before the earlier file goes: a freed inode number may be given out again at
      // once, and only the user's own processes could take it, never another user.)
      {"another file swapped in under the earlier run's name", true,
       [](const JobStateTest& t) {
         Sandbox::WriteFile(t.KeyData() + "~", "planted bytes");
         fs::rename(t.KeyData() + "~", t.KeyData());
       }},
      {"a file under the name, no record", false,
       [](const JobStateTest& t) { Sandbox::WriteFile(t.KeyData(), "planted bytes"); }},
      {"a link under the name", false,
       [&](const JobStateTest& t) { fs::create_symlink(victim, t.KeyData()); }},
      {"a link swapped in under the earlier run's name", true,
       [&](const JobStateTest& t) {
         fs::remove(t.KeyData());
         fs::create_symlink(victim, t.KeyData());
       }},
      {"a FIFO under the name", false,
       [](const JobStateTest& t) { ASSERT_EQ(::mkfifo(t.KeyData().c_str(), 0600), 0); }},
      {"the earlier run's file given to another user", true,
       [](const JobStateTest& t) {
         if (::geteuid() == 0)
           ASSERT_EQ(::chown(t.KeyData().c_str(), 4242, 4242), 0);
         else
           fs::rename(t.KeyData(), t.KeyData() + "~");  // (only root can give files away)
       }},
      {"a hard link of the earlier run's file", true,
       [&](const JobStateTest& t) { fs::create_hard_link(t.KeyData(), t.box_.Root() / "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(SaveFolder());
    fs::remove_all(StateFolder());
    fs::remove(box_.Root() / "x");
    fs::create_directories(SaveFolder());
    Sandbox::WriteFile(victim, "victim");
    if (c.earlierRun) LeaveState("earlier bytes");
    c.plant(*this);
    const auto planted = fs::symlink_status(KeyData()).type();
    JobState state = Claim();
    EXPECT_FALSE(state.found);
    ASSERT_TRUE(state.data.IsOpen());
    EXPECT_NE(state.dataPath, KeyData());
    EXPECT_EQ(state.data.Size(), 0);
    EXPECT_FALSE(PreviousRecord(state, Engine::InPlace, kUrl, 13, "\"e\""));
    EXPECT_EQ(fs::symlink_status(KeyData()).type(), planted);  // left as it was
    EXPECT_EQ(Sandbox::ReadFile(victim), "victim");
  }
}

// A record that is not a regular file of the user's own leaves the job without a record: it
// still downloads, never reads a device, never waits on a FIFO.
TEST_F(JobStateTest, ARecordThatIsNoFileOfOursIsNoState) {
  const std::vector<std::function<void(const std::string&)>> plants = {
      [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
      [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
  };
  for (const auto& plant : plants) {
    fs::remove_all(StateFolder());
    ASSERT_TRUE(platform::EnsurePrivateFolder(StateFolder()));
    plant(KeyRecord());
    JobState state = Claim();
    EXPECT_FALSE(state.resumable);
    EXPECT_TRUE(state.data.IsOpen());
  }
  // A state folder that is a link to somewhere else is not the user's private folder.
  fs::remove_all(StateFolder());
  fs::create_directories(box_.Root() / "elsewhere");
  fs::create_symlink(box_.Root() / "elsewhere", fs::path(StateFolder()).parent_path());
  JobState state = Claim();
  EXPECT_FALSE(state.resumable);
  EXPECT_TRUE(fs::is_empty(box_.Root() / "elsewhere"));
}

TEST_F(JobStateTest, StateNobodyContinuedForAWeekIsSwept) {
  LeaveState("old bytes");
  const std::string parts = (box_.CacheHome() / "brisklet/临时下载文件").string() + "/";
  fs::create_directories(parts + "f.bin." + Key());
  Sandbox::WriteFile(parts + "f.bin." + Key() + "/1.ling", "part");
  fs::create_directories(parts + "other.bin.0123");
  const std::string otherRecord = StateFolder() + "0123456789abcdef.resume";
  Sandbox::WriteFile(otherRecord, "a fresh record of another job");
  // A week and a minute old.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 7 + 1);
  fs::last_write_time(KeyRecord(), old);
  {
    JobState held = Claim();  // a job that runs holds its record: it is not swept
    EXPECT_EQ(SweepJobStates(StateFolder(), parts, kJobStateMaxAge), 0);
  }
  fs::last_write_time(KeyRecord(), old);
  EXPECT_EQ(SweepJobStates(StateFolder(), parts, kJobStateMaxAge), 1);
  EXPECT_FALSE(fs::exists(KeyRecord()));
  EXPECT_FALSE(fs::exists(KeyData()));
  EXPECT_FALSE(fs::exists(parts + "f.bin." + Key()));
  EXPECT_TRUE(fs::exists(parts + "other.bin.0123"));
  EXPECT_TRUE(fs::exists(otherRecord));
}

// Continuing from a record costs time in proportion to its pieces: a board of many pieces is
// set up, handed out and joined in order in one pass.
TEST(RangeBoardScaleTest, ManyPiecesAreHandledInOnePass) {
  constexpr std::size_t kPieces = 300'000;
  std::vector<Piece> plan;
  std::vector<bool> done;
  for (std::size_t i = 0; i < kPieces; ++i) {
    plan.push_back({static_cast<std::int64_t>(i) * 10, static_cast<std::int64_t>(i + 1) * 10});
    done.push_back(i % 2 == 0);
  }
  RangeBoard board(plan, 1, done);
  std::int64_t at = 0;
  while (std::optional<Claim> claim = board.Take(nullptr)) {
    if (claim->split) break;
    (void)board.Deliver(claim->id, 10);
    board.Finish(claim->id);
  }
  while (std::optional<Claim> piece = board.DoneAt(at)) at = piece->piece.end;
  EXPECT_EQ(at, static_cast<std::int64_t>(kPieces) * 10);
  EXPECT_TRUE(board.AllDone());
}

}  // namespace
}  // namespace brisklet::download
