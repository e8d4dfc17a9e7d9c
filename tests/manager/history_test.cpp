// The history on real database files: a round trip through a new manager, how the file is
// made, and a damaged, locked or unwritable database (one message, downloads go on, the file
// untouched).
#include "manager/history.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "manager/job_manager.h"
#include "tests/manager/fake_job.h"
#include "tests/support/sandbox.h"

namespace brisklet::manager {
namespace {

using enum JobStatus;

// Each test gets its own sandbox, so the default history path points into a fresh data home.
class HistoryTest : public test::SandboxTest {
 protected:
  // Builds a manager with three slots, a 20 ms tick and bytes written to the history every 100 ms.
  // Each history problem message is kept under the lock, so the test can read the list while the
  // manager runs.
  std::unique_ptr<JobManager> Make(const std::string& path, bool resume = false) {
    ManagerOptions o;
    o.maxRunning = 3;
    o.historyPath = path;
    o.resumeUnfinished = resume;
    o.tick = std::chrono::milliseconds(20);
    o.historyBytesEvery = std::chrono::milliseconds(100);
    o.onHistoryProblem = [this](const std::string& p) {
      std::lock_guard lock(mutex_);
      problems_.push_back(p);
    };
    return std::make_unique<JobManager>(jobs_.Factory(), o);
  }
  std::vector<std::string> Problems() {
    std::lock_guard lock(mutex_);
    return problems_;
  }
  // Every job saves into "/save/", which Complete's paths repeat.
  static download::JobSettings Settings(const std::string& url) {
    download::JobSettings s;
    s.url = url;
    s.saveFolder = "/save/";
    return s;
  }
  // A job can still be run to its end: the manager works without history.
  void ExpectDownloadsWork(JobManager& m, const std::string& url) {
    // The address doubles as the FakeJobs script key, so each case can pass its own description as
    // the address.
    const std::string id = m.Add(Settings(url), {});
    ASSERT_TRUE(WaitFor([&] { return jobs_.Script(url)->Running() == 1; }));
    jobs_.Script(url)->Complete("/save/" + url);
    ASSERT_TRUE(WaitFor([&] { return m.Get(id)->status == Completed; }));
  }
  // The path DefaultHistoryPath is expected to give: downloads.db in the brisklet folder under the
  // sandbox's data home.
  std::string DbPath() const { return (sandbox_.DataHome() / "brisklet/downloads.db").string(); }

  FakeJobs jobs_;
  std::mutex mutex_;
  std::vector<std::string> problems_;
};

TEST_F(HistoryTest, JobsComeBackAfterARestartUnfinishedOnesPaused) {
  const std::string path = DefaultHistoryPath();
  EXPECT_EQ(path, DbPath());
  std::string done, paused, queued, failed;
  // The address holds raw non-UTF-8 bytes and the name non-ASCII text; together with the other
  // fields set below, every setting has to survive the round trip unchanged.
  download::JobSettings special = Settings("http://example.test/\xb1\xa8\xb8\xe6.zip");
  special.threads = 7;
  special.fileName = "报告.zip";
  special.headers = {{"User-Agent", "Test/1"}, {"Cookie", "a=b; c=d"}};
  special.proxy = "http://127.0.0.1:1";
  special.timeoutMs = 1234;
  special.checksumAlgorithm = "sha-256";
  special.checksumHex = "00ff";
  special.nameFromServer = true;
  special.maxBytesPerSecond = 65536;
  {
    auto m = Make(path);
    EXPECT_TRUE(m->HistoryProblem().empty()) << m->HistoryProblem();
    // Bytes the scripts report right after the probe: 10 for "a", 600 for the special job.
    jobs_.Script("a")->bytes = 10;
    jobs_.Script(special.url)->bytes = 600;
    m->SetMaxRunning(3);
    done = m->Add(Settings("a"), download::Engine::InPlace);
    paused = m->Add(special, download::Engine::PartFiles);
    failed = m->Add(Settings("c"), {});
    // Waiting for "c", the third job, ensures all three slots are taken before the limit drops.
    ASSERT_TRUE(WaitFor([&] { return jobs_.Script("c")->Running() == 1; }));
    // With the limit at 1, "d" stays Queued: after "a" completes and "c" fails, the special job
    // alone still fills the one slot.
    m->SetMaxRunning(1);
    queued = m->Add(Settings("d"), {});
    jobs_.Script("a")->Complete("/save/a");
    download::JobResult f;
    f.outcome = download::Outcome::Failed;
    f.detail = "HTTP 404 Not Found";
    jobs_.Script("c")->Finish(f);
    ASSERT_TRUE(WaitFor([&] { return m->Get(done)->status == Completed; }));
    ASSERT_TRUE(WaitFor([&] { return m->Get(failed)->status == Failed; }));
    // The special job is left running when this scope ends.
    ASSERT_TRUE(WaitFor([&] { return m->Get(paused)->done == 600; }));
    EXPECT_EQ(m->Get(queued)->status, Queued);
    // The manager goes while `paused` still runs: its run is stopped, what it kept recorded.
  }
  // The manager's end, stopping a running job and recording it, gave no history message.
  EXPECT_TRUE(Problems().empty());
  {
    auto m = Make(path);
    const auto list = m->List();
    ASSERT_EQ(list.size(), 4u);
    // The list keeps the order the jobs were added in.
    EXPECT_EQ(list[0].id, done);
    EXPECT_EQ(list[0].status, Completed);
    EXPECT_EQ(list[0].path, "/save/a");
    EXPECT_EQ(list[0].engine, download::Engine::InPlace);
    EXPECT_EQ(list[0].name, "file.bin");
    // A completed job records 1000, the result's file size, not the 10 bytes its run reported.
    EXPECT_EQ(list[0].done, 1000);
    EXPECT_GT(list[0].finished, 0);
    EXPECT_EQ(list[1].id, paused);
    // The run stopped when the manager went comes back Paused, with the 600 bytes it kept and the
    // probed size.
    EXPECT_EQ(list[1].status, Paused);
    EXPECT_EQ(list[1].done, 600);
    EXPECT_EQ(list[1].size, 1000);
    const download::JobSettings& s = list[1].settings;
    EXPECT_EQ(s.url, special.url);
    EXPECT_EQ(s.saveFolder, special.saveFolder);
    EXPECT_EQ(s.threads, 7);
    EXPECT_EQ(s.fileName, special.fileName);
    ASSERT_EQ(s.headers.size(), 2u);
    EXPECT_EQ(s.headers[1].name, "Cookie");
    EXPECT_EQ(s.headers[1].value, "a=b; c=d");
    EXPECT_EQ(s.proxy, special.proxy);
    EXPECT_EQ(s.timeoutMs, 1234);
    EXPECT_EQ(s.checksumAlgorithm, "sha-256");
    EXPECT_EQ(s.checksumHex, "00ff");
    EXPECT_TRUE(s.nameFromServer);
    EXPECT_EQ(s.maxBytesPerSecond, 65536);
    EXPECT_EQ(list[2].id, failed);
    EXPECT_EQ(list[2].status, Failed);
    EXPECT_EQ(list[2].error, "HTTP 404 Not Found");
    EXPECT_EQ(list[3].id, queued);
    // A job still queued when the manager went also comes back Paused.
    EXPECT_EQ(list[3].status, Paused);
    // Without resumeUnfinished, no job is made for it, so nothing starts on its own.
    EXPECT_EQ(jobs_.Script("d")->Made(), 0);
    // Cleared jobs leave the history too.
    m->ClearFinished();
  }
  {
    // With resumeUnfinished set, both unfinished jobs start again as soon as they are loaded.
    auto m = Make(path, /*resume=*/true);
    const auto list = m->List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, paused);
    EXPECT_EQ(list[1].id, queued);
    // Resumed at start: both run again.
    ASSERT_TRUE(WaitFor([&] { return jobs_.Script("d")->Running() == 1; }));
    EXPECT_EQ(m->Get(paused)->status, Running);
  }
  EXPECT_TRUE(Problems().empty());
}

TEST_F(HistoryTest, TheDatabaseIsPrivateInWriteAheadModeWithItsVersion) {
  { auto m = Make(DbPath()); }
  struct stat st {};
  ASSERT_EQ(::stat(DbPath().c_str(), &st), 0);
  // The file may be read and written by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((sandbox_.DataHome() / "brisklet").c_str(), &st), 0);
  // The brisklet folder is private to its owner as well.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
  // Returns the first column of the first row as text, or an empty string when the statement
  // yields no row.
  auto single = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
  };
  EXPECT_EQ(single("PRAGMA journal_mode"), "wal");
  // The file carries the schema version in SQLite's user_version.
  EXPECT_EQ(single("PRAGMA user_version"), std::to_string(History::SchemaVersion()));
  sqlite3_close(db);
}

// Bytes are written every few seconds, not as they come; a state change at once.
TEST_F(HistoryTest, BytesAreWrittenEveryFewSecondsStatesAtOnce) {
  ManagerOptions o;
  o.historyPath = DbPath();
  o.tick = std::chrono::milliseconds(20);
  // A byte interval of three seconds, far longer than the tick.
  o.historyBytesEvery = std::chrono::milliseconds(3000);
  JobManager m(jobs_.Factory(), o);
  auto script = jobs_.Script("a");
  // A size of 1 GiB, so the fed bytes never bring the job near its end.
  script->size = 1 << 30;
  const std::string id = m.Add(Settings("a"), {});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
  // Reads one column of this job's row; the manager's id is the row's gid.
  auto row = [&](const char* column) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    const std::string sql = std::string("SELECT ") + column + " FROM jobs WHERE gid=?";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW)
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return out;
  };
  // The running state shows up in the row without waiting for the byte interval.
  ASSERT_TRUE(WaitFor([&] { return row("state") == "running"; }));
  const auto start = std::chrono::steady_clock::now();
  // 100 feeds of 1000 bytes, 5 ms apart, take at least half a second and total 100000.
  for (int i = 0; i < 100; ++i) {
    script->Feed(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(WaitFor([&] { return m.Get(id)->done == 100000; }));
  // The check means something only if feeding ended well inside the three-second interval; on a
  // slow machine the periodic write may already have happened.
  if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2500)) {
    EXPECT_EQ(row("done"), "0");  // the manager knows; the history is not written yet
  }
  // Up to six seconds, two byte intervals, for the periodic write to bring the row to 100000.
  ASSERT_TRUE(WaitFor([&] { return row("done") == "100000"; }, 6000));
  EXPECT_TRUE(m.Pause(id));
  // The pause must reach the row within one second, well inside the byte interval, so a state
  // change is written at once.
  ASSERT_TRUE(WaitFor([&] { return row("state") == "paused"; }, 1000));
  sqlite3_close(db);
}

// A database the program cannot use gives one message, the manager downloads without it, and
// the file stays exactly as it was.
TEST_F(HistoryTest, ADamagedDatabaseIsLeftAloneAndDownloadsGoOn) {
  std::string garbage(8192, '\0');
  // 8192 bytes of a fixed arithmetic pattern, which no SQLite file starts with.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 131 + 7);
  struct Case {
    const char* what;
    std::string content;
    const char* says;
  } cases[] = {
      {"garbage", garbage, "damaged"},
      {"a header and then garbage", std::string("SQLite format 3", 16) + garbage, "damaged"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    problems_.clear();
    std::filesystem::create_directories(sandbox_.DataHome() / "brisklet");
    // The damaged file is written again for each case, over whatever the last case left.
    test::Sandbox::WriteFile(DbPath(), c.content);
    {
      auto m = Make(DbPath());
      EXPECT_NE(m->HistoryProblem().find(c.says), std::string::npos) << m->HistoryProblem();
      // The message names both the kind of problem and the database's path.
      EXPECT_NE(m->HistoryProblem().find(DbPath()), std::string::npos);
      ExpectDownloadsWork(*m, c.what);
    }
    // Exactly one message, though the manager kept working after it.
    EXPECT_EQ(Problems().size(), 1u);
    // The file is byte for byte as it was: the manager neither repaired nor replaced it.
    EXPECT_EQ(test::Sandbox::ReadFile(DbPath()), c.content);
    // No write-ahead journal was made beside it either.
    EXPECT_FALSE(std::filesystem::exists(DbPath() + "-wal"));
  }
}

TEST_F(HistoryTest, ADatabaseAnotherProgramHoldsIsLeftAloneAndDownloadsGoOn) {
  std::filesystem::create_directories(sandbox_.DataHome() / "brisklet");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(DbPath().c_str(), &other), SQLITE_OK);
  // Another connection creates a table and then holds an exclusive transaction, so the manager can
  // neither read nor write the file.
  ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE mine(x); BEGIN EXCLUSIVE; INSERT INTO mine VALUES(1)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  {
    auto m = Make(DbPath());
    EXPECT_NE(m->HistoryProblem().find("locked"), std::string::npos) << m->HistoryProblem();
    ExpectDownloadsWork(*m, "a");
  }
  EXPECT_EQ(Problems().size(), 1u);
  // The other program's transaction is still intact and commits after the manager has gone.
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
}

// Locked after it was opened: the first write that cannot wait gives the message, once.
TEST_F(HistoryTest, ADatabaseLockedLaterGivesOneMessage) {
  // The database opened without trouble; the lock comes only afterwards.
  auto m = Make(DbPath());
  ASSERT_TRUE(m->HistoryProblem().empty());
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(DbPath().c_str(), &other), SQLITE_OK);
  // The other connection takes an exclusive lock with an uncommitted delete of every job row.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; DELETE FROM jobs", nullptr, nullptr, nullptr),
            SQLITE_OK);
  ExpectDownloadsWork(*m, "a");
  // Within ten seconds one of the manager's writes meets the lock and gives the message.
  ASSERT_TRUE(WaitFor([&] { return !Problems().empty(); }, 10000));
  // A later job still finishes, and its blocked writes bring no further message.
  ExpectDownloadsWork(*m, "b");
  // Dropping the manager here runs its last history writes before the count below is taken.
  m.reset();
  EXPECT_EQ(Problems().size(), 1u);
  EXPECT_NE(Problems()[0].find("locked"), std::string::npos) << Problems()[0];
  // Rolling back drops the other connection's delete and releases the lock.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

TEST_F(HistoryTest, AnUnwritablePlaceGivesOneMessageAndDownloadsGoOn) {
  // Places no one can use, whoever runs the test: a file where the folder should be, a folder
  // where the file should be, and a link in the file's place (never followed: what it points
  // to stays as it was).
  const auto data = sandbox_.DataHome();
  // The link's target lies outside the data home, so a write through the link would show up there.
  const auto target = sandbox_.Root() / "precious.txt";
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* says;
  } cases[] = {
      {"a file for the folder",
       [&] { test::Sandbox::WriteFile(data / "brisklet", "not a folder"); }, "folder"},
      {"a folder for the file",
       [&] { std::filesystem::create_directories(data / "brisklet/downloads.db"); },
       "cannot be written"},
      {"a link for the file",
       [&] {
         std::filesystem::create_directories(data / "brisklet");
         test::Sandbox::WriteFile(target, "the user's own");
         std::filesystem::create_symlink(target, data / "brisklet/downloads.db");
       },
       "cannot be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty data home.
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    problems_.clear();
    c.make();
    {
      auto m = Make(DbPath());
      EXPECT_NE(m->HistoryProblem().find(c.says), std::string::npos) << m->HistoryProblem();
      ExpectDownloadsWork(*m, c.what);
    }
    EXPECT_EQ(Problems().size(), 1u);
  }
  // After all three cases the linked file still holds its own text.
  EXPECT_EQ(test::Sandbox::ReadFile(target), "the user's own");
}

// A read-only folder, empty or holding a history of its own (whose journal cannot be made
// there), and a read-only database file.
TEST_F(HistoryTest, AReadOnlyPlaceGivesOneMessageAndDownloadsGoOn) {
  // root ignores the folder's permissions, so this test could not make the place unwritable.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  const auto folder = sandbox_.Root() / "ro";
  const std::string path = (folder / "downloads.db").string();
  struct Case {
    const char* what;
    bool withHistory;
    mode_t folderMode, fileMode;
  } cases[] = {{"an empty read-only folder", false, 0500, 0},
               {"a read-only folder with a history", true, 0500, 0600},
               {"a read-only file", true, 0700, 0400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    std::string before;
    if (c.withHistory) {
      // A manager made and dropped at once leaves a database file with a schema.
      Make(path).reset();
      ::chmod(path.c_str(), c.fileMode);
      before = test::Sandbox::ReadFile(path);
      ASSERT_FALSE(before.empty());
    }
    ::chmod(folder.c_str(), c.folderMode);
    problems_.clear();
    {
      auto m = Make(path);
      EXPECT_NE(m->HistoryProblem().find("cannot be written"), std::string::npos)
          << m->HistoryProblem();
      ExpectDownloadsWork(*m, c.what);
    }
    EXPECT_EQ(Problems().size(), 1u);
    // For the empty folder `before` is empty, so nothing with content may appear at the path;
    // otherwise the file is unchanged.
    EXPECT_EQ(test::Sandbox::ReadFile(path), before);
    ::chmod(folder.c_str(), 0700);
  }
}

// A database of a newer schema is never changed by this version.
// A database an earlier version wrote (version 1, before the speed limit) is brought up to date
// in place: its jobs stay, the new column reads as no limit, and new values are kept.
TEST_F(HistoryTest, AnOlderDatabaseIsMigratedAndKeepsItsJobs) {
  std::filesystem::create_directories(sandbox_.DataHome() / "brisklet");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
  // The version 1 schema: the same jobs table with no speed-limit column, one paused job of 400
  // out of 1000 bytes, and user_version 1.
  const char* v1 =
      "CREATE TABLE jobs(gid TEXT PRIMARY KEY NOT NULL, url TEXT NOT NULL, engine INTEGER NOT "
      "NULL, name TEXT NOT NULL DEFAULT '', save_folder TEXT NOT NULL DEFAULT '', final_path TEXT "
      "NOT NULL DEFAULT '', size INTEGER NOT NULL DEFAULT -1, done INTEGER NOT NULL DEFAULT 0, "
      "state TEXT NOT NULL, error TEXT NOT NULL DEFAULT '', added INTEGER NOT NULL DEFAULT 0, "
      "finished INTEGER NOT NULL DEFAULT 0, cache_folder TEXT NOT NULL DEFAULT '', state_folder "
      "TEXT NOT NULL DEFAULT '', threads INTEGER NOT NULL DEFAULT 32, segment_attempts INTEGER "
      "NOT NULL DEFAULT 500, block_attempts INTEGER NOT NULL DEFAULT 20, retry_pause_ms INTEGER "
      "NOT NULL DEFAULT 100, name_from_server INTEGER NOT NULL DEFAULT 0, file_name TEXT NOT NULL "
      "DEFAULT '', headers TEXT NOT NULL DEFAULT '', proxy TEXT NOT NULL DEFAULT '', no_proxy "
      "INTEGER NOT NULL DEFAULT 0, timeout_ms INTEGER NOT NULL DEFAULT 0, checksum_algorithm "
      "TEXT NOT NULL DEFAULT '', checksum_hex TEXT NOT NULL DEFAULT '');"
      "INSERT INTO jobs(gid, url, engine, name, save_folder, size, done, state) VALUES "
      "('00112233445566ff', 'http://example.test/a.iso', 1, 'a.iso', '/save/', 1000, 400, "
      "'paused');"
      "PRAGMA user_version=1;";
  ASSERT_EQ(sqlite3_exec(db, v1, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  {
    auto m = Make(DbPath());
    // Bringing the schema up to date gives no problem message.
    EXPECT_TRUE(m->HistoryProblem().empty()) << m->HistoryProblem();
    const auto list = m->List();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "00112233445566ff");
    EXPECT_EQ(list[0].status, Paused);
    EXPECT_EQ(list[0].done, 400);
    // The column added for the older row reads as 0, meaning no limit.
    EXPECT_EQ(list[0].settings.maxBytesPerSecond, 0);
    download::JobSettings limited = Settings("b");
    limited.maxBytesPerSecond = 1 << 20;
    m->Add(limited, {}, true);
  }
  // A second manager reopens the brought-up database, so the new job's value must have been
  // stored.
  auto m = Make(DbPath());
  const auto list = m->List();
  ASSERT_EQ(list.size(), 2u);
  // The job added after the change keeps its 1 MiB limit.
  EXPECT_EQ(list[1].settings.maxBytesPerSecond, 1 << 20);
  EXPECT_TRUE(Problems().empty());
}

TEST_F(HistoryTest, ADatabaseOfANewerVersionIsLeftAlone) {
  std::filesystem::create_directories(sandbox_.DataHome() / "brisklet");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
  const std::string sql =
      "CREATE TABLE jobs(x); PRAGMA user_version=" + std::to_string(History::SchemaVersion() + 1);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // A snapshot of the file's bytes, compared after the manager has gone.
  const std::string before = test::Sandbox::ReadFile(DbPath());
  {
    auto m = Make(DbPath());
    // The message says the database is newer.
    EXPECT_NE(m->HistoryProblem().find("newer"), std::string::npos) << m->HistoryProblem();
    ExpectDownloadsWork(*m, "a");
  }
  // The manager wrote nothing to the newer database, not even its version.
  EXPECT_EQ(test::Sandbox::ReadFile(DbPath()), before);
}

}  // namespace
}  // namespace brisklet::manager
