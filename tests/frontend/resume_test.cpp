// `brisklet get` interrupted and run again, as a user would: the program is a process of its
// own, killed without warning (SIGKILL) half way through, then started with the same link and
// folder. The server counts every body byte it sends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/control_record.h"
#include "download/file_placing.h"
#include "platform/fs/file.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_server.h"

extern char** environ;

namespace brisklet::test {
namespace {

namespace fs = std::filesystem;

// One file on the test server: pattern bytes, a strong ETag, every body byte counted, and
// each reply (the probe's too) throttled while `rate` is set.
class CountedFile {
 public:
  CountedFile(TestServer& server, const std::string& path, std::uint64_t size, std::string etag,
              std::uint64_t seed = 0)
      : source_(BodySource::Pattern(size)), etag_(std::move(etag)) {
    BodySource inner = source_;
    source_.at = [this, inner, seed](std::uint64_t offset, char* out, std::size_t n) {
      inner.at(offset + seed, out, n);
      sent_ += static_cast<std::int64_t>(n);
    };
    server.Route(path, [this](const Request& r) {
      FileOptions options;
      options.headers = {{"ETag", etag_}};
      Reply reply = FileReply(r, source_, options);
      reply.bytesPerSecond = rate_.load();
      // The first range faster than the rest, when asked: engine 0 joins it early.
      if (fastFirst_ && r.Header("Range").rfind("bytes=0-", 0) == 0) reply.bytesPerSecond *= 8;
      return reply;
    });
  }
  std::int64_t Sent() const { return sent_.load(); }
  void ResetCount() { sent_ = 0; }
  void SetRate(std::int64_t bytesPerSecond) { rate_ = bytesPerSecond; }
  void SetFastFirst(bool fast) { fastFirst_ = fast; }

 private:
  BodySource source_;
  const std::string etag_;
  std::atomic<std::int64_t> sent_{0};
  std::atomic<std::int64_t> rate_{0};
  std::atomic<bool> fastFirst_{false};
};

class ResumeTest : public SandboxTest {
 protected:
  fs::path Dir() const { return sandbox_.Root() / "downloads"; }
  fs::path Log() const { return sandbox_.Root() / "get.log"; }

  // Starts `brisklet get`; its output goes to Log().
  pid_t Start(const std::string& engine, int threads, const std::string& url) {
    std::vector<std::string> args = {
        BRISKLET_GET_PROGRAM,    "--engine", engine,         "--threads",
        std::to_string(threads), "--dir",    Dir().string(), url};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, Log().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  static int Wait(pid_t pid) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  int Run(const std::string& engine, int threads, const std::string& url) {
    return Wait(Start(engine, threads, url));
  }
  // Starts a download and sends it `signal` once the server has sent `bytes`.
  void KillAfter(CountedFile& file, std::int64_t bytes, const std::string& engine, int threads,
                 const std::string& url, int signal = SIGKILL) {
    KillWhen([&] { return file.Sent() >= bytes; }, engine, threads, url, signal);
  }
  void KillWhen(const std::function<bool()>& when, const std::string& engine, int threads,
                const std::string& url, int signal = SIGKILL) {
    const pid_t pid = Start(engine, threads, url);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!when() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(::kill(pid, signal), 0);
    // Killed, or stopped by Ctrl-C (exit status 5, interrupted).
    EXPECT_EQ(Wait(pid), signal == SIGKILL ? 128 + SIGKILL : 5) << Sandbox::ReadFile(Log());
  }
  // What the jobs left: hidden files in the save folder, records in the private state folder.
  std::vector<std::string> StateFiles() const {
    std::vector<std::string> names;
    for (const fs::path& folder : {Dir(), Records()}) {
      if (!fs::exists(folder)) continue;
      for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(".brisklet-", 0) == 0 ||
            e.path().extension() == ".resume")
          names.push_back(e.path().string());
    }
    return names;
  }
  fs::path Records() const { return sandbox_.StateHome() / "brisklet/jobs"; }
  std::vector<fs::path> RecordFiles() const {
    std::vector<fs::path> paths;
    if (fs::exists(Records()))
      for (const auto& e : fs::directory_iterator(Records())) paths.push_back(e.path());
    return paths;
  }
  // Part files left under the cache folder (engine 0).
  int PartFiles() const {
    int n = 0;
    const fs::path root = sandbox_.CacheHome();
    if (!fs::exists(root)) return 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file() && e.path().string().find(".ling") != std::string::npos) ++n;
    return n;
  }
  // The job's control record, as a later run reads it.
  std::optional<download::ControlRecord> Record() const {
    for (const fs::path& path : RecordFiles()) {
      platform::fs::File file = platform::fs::File::OpenForReading(path.string());
      if (std::optional<download::ControlRecord> r = download::LoadControlRecord(file)) return r;
    }
    return std::nullopt;
  }
  static std::int64_t DurableBytes(const download::ControlRecord& r) {
    std::int64_t durable = r.joinedDurable;
    for (const download::RecordPiece& p : r.pieces) durable += p.durable;
    return durable;
  }
  // The "resuming: N of M bytes already here" count, or -1 without one.
  std::int64_t ResumedBytes() const {
    const std::string log = Sandbox::ReadFile(Log());
    const std::size_t at = log.find("resuming: ");
    if (at == std::string::npos) return -1;
    return std::stoll(log.substr(at + 10));
  }
};

// Killed at about half while every connection is inside its range (or stopped there with
// Ctrl-C), the download continues from what is on disk: the right bytes, little fetched twice.
TEST_F(ResumeTest, AKilledDownloadContinuesWhereItStopped) {
  struct Case {
    const char* engine;
    int threads;
    std::int64_t size;
    std::int64_t rate;  // per connection: every connection is mid-range at the kill
    int signal = SIGKILL;
  } cases[] = {
      {"0", 8, 48 << 20, 3 << 20},         {"1", 8, 48 << 20, 3 << 20},
      {"0", 32, 64 << 20, 1 << 20},        {"1", 32, 64 << 20, 1 << 20},
      {"0", 8, 24 << 20, 3 << 20, SIGINT}, {"1", 8, 24 << 20, 3 << 20, SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("engine ") + c.engine + ", " + std::to_string(c.threads) + ", " +
                 strsignal(c.signal));
    auto owner = std::make_unique<TestServer>();  // ended first: its replies read the file
    TestServer& server = *owner;
    CountedFile file(server, "/f.bin", c.size, "\"v1\"");
    file.SetRate(c.rate);
    KillAfter(file, c.size / 2, c.engine, c.threads, server.Url("/f.bin"), c.signal);
    EXPECT_FALSE(StateFiles().empty());
    if (c.signal != SIGKILL) {
      const std::string log = Sandbox::ReadFile(Log());
      EXPECT_NE(log.find("bytes are kept; the same command continues the download"),
                std::string::npos)
          << log;
    }
    // Still throttled: on an open loopback a split range's in-flight tail would be megabytes.
    ASSERT_EQ(Run(c.engine, c.threads, server.Url("/f.bin")), 0) << Sandbox::ReadFile(Log());
    EXPECT_TRUE(Sandbox::ReadFile(Dir() / "f.bin") == PatternOf(c.size));
    const std::int64_t resumed = ResumedBytes();
    EXPECT_GT(resumed, c.size * 4 / 10) << Sandbox::ReadFile(Log());
    EXPECT_LE(file.Sent(), c.size * 11 / 10) << "sent in all, of " << c.size;
    EXPECT_TRUE(StateFiles().empty());
    EXPECT_EQ(PartFiles(), 0);
    fs::remove_all(Dir());
    owner.reset();
  }
}

// What does not match starts afresh and leaves nothing of the old state: a file changed on
// the server (another ETag), a damaged record.
TEST_F(ResumeTest, AnythingThatDoesNotMatchStartsAfresh) {
  const std::int64_t size = 24 << 20;
  for (const char* engine : {"0", "1"}) {
    for (const char* change : {"etag", "record"}) {
      SCOPED_TRACE(std::string("engine ") + engine + ", " + change);
      auto server = std::make_unique<TestServer>();
      std::vector<std::unique_ptr<CountedFile>> versions;
      versions.push_back(std::make_unique<CountedFile>(*server, "/f.bin", size, "\"v1\""));
      versions.back()->SetRate(2 << 20);
      KillAfter(*versions.back(), size / 2, engine, 8, server->Url("/f.bin"));
      std::uint64_t seed = 0;
      if (std::string(change) == "etag") {
        seed = 7;  // other bytes of the same size; the old version's replies may still end
        versions.push_back(std::make_unique<CountedFile>(*server, "/f.bin", size, "\"v2\"", seed));
      } else {
        // Every slot of the record loses its last bytes (its checksum line).
        bool cut = false;
        for (const fs::path& path : RecordFiles()) {
          std::string text = Sandbox::ReadFile(path);
          for (std::size_t at = 0; at < text.size(); at += download::kRecordSlotBytes) {
            const std::size_t sum = text.find("\nsum ", at);
            if (sum == std::string::npos || sum >= at + download::kRecordSlotBytes) continue;
            std::fill(text.begin() + static_cast<std::ptrdiff_t>(sum) + 10,
                      text.begin() + static_cast<std::ptrdiff_t>(sum) + 20, '\0');
            cut = true;
          }
          Sandbox::WriteFile(path, text);
        }
        ASSERT_TRUE(cut);
      }
      CountedFile* file = versions.back().get();
      file->SetRate(0);
      file->ResetCount();
      ASSERT_EQ(Run(engine, 8, server->Url("/f.bin")), 0) << Sandbox::ReadFile(Log());
      EXPECT_TRUE(Sandbox::ReadFile(Dir() / "f.bin") == PatternOf(size, seed));
      EXPECT_EQ(ResumedBytes(), -1) << Sandbox::ReadFile(Log());
      EXPECT_GE(file->Sent(), size);
      EXPECT_TRUE(StateFiles().empty());
      EXPECT_EQ(PartFiles(), 0);
      fs::remove_all(Dir());
      server.reset();  // before the files its replies read
    }
  }
}

// After a reboot only what was synced counts: a record from another boot is trusted as far
// as its durable offsets, never further, and the file still comes out right.
TEST_F(ResumeTest, AfterARebootOnlyDurableBytesAreKept) {
  const std::int64_t size = 16 << 20;
  for (const char* engine : {"0", "1"}) {
    SCOPED_TRACE(std::string("engine ") + engine);
    auto server = std::make_unique<TestServer>();
    CountedFile file(*server, "/f.bin", size, "\"v1\"");
    file.SetRate(256 << 10);
    file.SetFastFirst(true);
    // Killed once a durable save (every 3 s) has made some bytes durable.
    KillWhen(
        [&] {
          std::optional<download::ControlRecord> r = Record();
          return r && DurableBytes(*r) > 0;
        },
        engine, 8, server->Url("/f.bin"));
    std::optional<download::ControlRecord> record = Record();
    ASSERT_TRUE(record);
    const std::int64_t durable = DurableBytes(*record);
    EXPECT_GT(durable, 0);
    record->bootId = "another-boot";
    record->seq += 1;
    for (const fs::path& path : RecordFiles()) {
      platform::fs::File f = platform::fs::File::OpenExisting(path.string());
      ASSERT_TRUE(download::SaveControlRecord(f, path.string(), *record, false));
    }
    file.SetRate(0);
    ASSERT_EQ(Run(engine, 8, server->Url("/f.bin")), 0) << Sandbox::ReadFile(Log());
    EXPECT_TRUE(Sandbox::ReadFile(Dir() / "f.bin") == PatternOf(size));
    EXPECT_LE(ResumedBytes(), durable) << Sandbox::ReadFile(Log());
    EXPECT_TRUE(StateFiles().empty());
    fs::remove_all(Dir());
    server.reset();  // before the file its replies read
  }
}

// The names a stopped job leaves, planted in the save folder by someone else (a server naming
// its file so, another user of a shared folder) with other bytes and a record of their own,
// are never continued: the download of the genuine address is the genuine file.
TEST_F(ResumeTest, PlantedStateIsNeverContinued) {
  const std::int64_t size = 4 << 20;
  for (const char* engine : {"0", "1"}) {
    SCOPED_TRACE(std::string("engine ") + engine);
    auto server = std::make_unique<TestServer>();
    CountedFile file(*server, "/f.bin", size, "\"v1\"");
    const std::string url = server->Url("/f.bin");
    fs::create_directories(Dir());
    const std::string folder = Dir().string() + "/";
    const std::string key =
        download::ResumeKey(static_cast<download::Engine>(std::stoi(engine)), url, folder);
    const std::string attacker = PatternOf(size, 99);
    // Their file under the job's name, and a record beside it that names it, as the program
    // once kept it there.
    const std::string data = download::TemporaryPath(folder, key);
    Sandbox::WriteFile(data, attacker);
    download::ControlRecord forged;
    forged.engine = static_cast<download::Engine>(std::stoi(engine));
    forged.url = url;
    forged.saveFolder = folder;
    forged.dataTag = key;
    forged.fileSize = size;
    forged.validator = "\"v1\"";
    forged.bootId = download::CurrentBootId();
    forged.segmentSize = std::stoi(engine) == 0 ? 1 << 20 : 0;
    forged.pieces = {{0, 0, size, size, size}};
    Sandbox::WriteFile(folder + ".brisklet-" + key + ".resume",
                       download::EncodeControlRecord(forged));
    ASSERT_EQ(Run(engine, 4, url), 0) << Sandbox::ReadFile(Log());
    EXPECT_TRUE(Sandbox::ReadFile(Dir() / "f.bin") == PatternOf(size));
    EXPECT_EQ(ResumedBytes(), -1);
    EXPECT_GE(file.Sent(), size);
    EXPECT_TRUE(Sandbox::ReadFile(data) == attacker);  // theirs, left alone
    EXPECT_TRUE(RecordFiles().empty());
    fs::remove_all(Dir());
    server.reset();
  }
}

// Two runs of one address into one folder at the same time never share state: the second
// gets a name of its own, and both files come out whole.
TEST_F(ResumeTest, TwoRunsAtOnceDoNotShareState) {
  const std::int64_t size = 8 << 20;
  for (const char* engine : {"0", "1"}) {
    SCOPED_TRACE(std::string("engine ") + engine);
    auto server = std::make_unique<TestServer>();
    CountedFile file(*server, "/f.bin", size, "\"v1\"");
    file.SetRate(1 << 20);
    const pid_t first = Start(engine, 4, server->Url("/f.bin"));
    while (file.Sent() < size / 8) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(Run(engine, 4, server->Url("/f.bin")), 0) << Sandbox::ReadFile(Log());
    EXPECT_EQ(Wait(first), 0);
    EXPECT_TRUE(Sandbox::ReadFile(Dir() / "f.bin") == PatternOf(size));
    EXPECT_TRUE(Sandbox::ReadFile(Dir() / "f (1).bin") == PatternOf(size));
    EXPECT_TRUE(StateFiles().empty());
    EXPECT_EQ(PartFiles(), 0);
    fs::remove_all(Dir());
    server.reset();
  }
}

}  // namespace
}  // namespace brisklet::test
