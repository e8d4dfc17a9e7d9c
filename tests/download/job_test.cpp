// Both engines as jobs, without a window: what a job writes where, how it stops, and how it
// treats a file that changes on the server.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "download/in_place_download.h"
#include "download/part_file_download.h"
#include "download/request_headers.h"
#include "platform/codepage.h"
#include "tests/download/engine_fixture.h"
#include "tests/support/connect_proxy.h"

namespace brisklet::download {
namespace {

using test::BodySource;
using test::FileReply;
using test::Reply;
using test::Request;

class JobTest : public EngineTest {
 protected:
  std::unique_ptr<DownloadJob> Job(Engine engine, const std::string& url, const TestOptions& o,
                                   int threads = 4) {
    return MakeJob(engine, SettingsOf(url, o, threads), &pool_);
  }
  static JobResult RunToEnd(DownloadJob& job) {
    job.Start();
    job.Wait();
    return job.Result();
  }
};

// Two jobs of the same file name at once (from two addresses) each keep their own part folder
// and clear only their own: both files arrive whole.
TEST_F(JobTest, TwoJobsOfTheSameNameAtOnceKeepTheirOwnParts) {
  test::TestServer server;
  const std::uint64_t size = 600000;
  std::string other(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i)
    other[i] = static_cast<char>(test::PatternByte(i) ^ 0x5a);
  for (auto [path, source] : {std::pair{"/s1/pkg.zip", BodySource::Pattern(size)},
                              std::pair{"/s2/pkg.zip", BodySource::Of(other)}}) {
    server.Route(path, [source](const Request& r) {
      Reply reply = FileReply(r, source);
      if (r.Header("Range") != "bytes=0-0") reply.bytesPerSecond = 1 << 20;  // both run at once
      return reply;
    });
  }
  TestOptions a = Options(), b = Options();
  a.saveFolder = platform::DesktopFolder() + "a/";
  b.saveFolder = platform::DesktopFolder() + "b/";
  auto first = Job(Engine::PartFiles, server.Url("/s1/pkg.zip"), a);
  auto second = Job(Engine::PartFiles, server.Url("/s2/pkg.zip"), b);
  first->Start();
  second->Start();
  first->Wait();
  second->Wait();
  EXPECT_EQ(first->Result().outcome, Outcome::Complete);
  EXPECT_EQ(second->Result().outcome, Outcome::Complete);
  EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / "a" / "pkg.zip"), PatternOf(size));
  EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / "b" / "pkg.zip"), other);
  EXPECT_TRUE(Entries(PartsRoot()).empty());
}

// A probe the server holds ends at once when the job is stopped (and when its window closes:
// download_window_test.cpp).
TEST_F(JobTest, StoppingEndsTheProbeAtOnce) {
  test::TestServer server;
  server.Route("/held.zip", [](const Request& r) {
    Reply reply = FileReply(r, BodySource::Pattern(1000));
    reply.stallMs = 60000;
    return reply;
  });
  for (Engine engine : kEngines) {
    SCOPED_TRACE(EngineName(engine));
    server.ClearLog();
    auto job = Job(engine, server.Url("/held.zip"), Options());
    job->Start();
    ASSERT_TRUE(server.WaitForRequests(1, 5000));
    auto start = std::chrono::steady_clock::now();
    job->Stop();
    job->Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(job->Result().outcome, Outcome::Stopped);
  }
}

// A file replaced on the server after the probe is never joined from two versions: a reply
// for a file of another size, or (asked with If-Range) of another ETag or date, fails the job
// at once and leaves no file.
TEST_F(JobTest, AFileReplacedOnTheServerFailsCleanly) {
  const std::uint64_t size = 3 * 1048576 + 5;
  struct Case {
    const char* what;
    std::uint64_t newSize;
    const char* validatorHeader;  // nullptr: none
  } cases[] = {{"a longer file", size + 1000, nullptr},
               {"another ETag", size, "ETag"},
               {"another date", size, "Last-Modified"}};
  for (const Case& c : cases) {
    for (Engine engine : kEngines) {
      SCOPED_TRACE(std::string(c.what) + ", " + EngineName(engine));
      std::mutex mutex;
      int requests = 0;
      const std::string oldTag = c.validatorHeader && c.validatorHeader[0] == 'E'
                                     ? "\"v1\""
                                     : "Mon, 07 Dec 2026 10:00:00 GMT";
      const std::string newTag = c.validatorHeader && c.validatorHeader[0] == 'E'
                                     ? "\"v2\""
                                     : "Fri, 11 Dec 2026 10:00:00 GMT";
      test::TestServer server;  // after what its handler reads: it goes first
      server.Route("/v.bin", [&](const Request& r) {
        bool probe;
        {
          std::lock_guard lock(mutex);
          probe = requests++ == 0;
        }
        // The probe sees version 1; every later request version 2 (different bytes).
        std::string tag = probe ? oldTag : newTag;
        test::FileOptions fo;
        if (c.validatorHeader) fo.headers.push_back({c.validatorHeader, tag});
        BodySource body =
            probe ? BodySource::Pattern(size) : BodySource::Of(std::string(c.newSize, 'x'));
        Request asked = r;
        // If-Range with another validator: the whole (new) file, as HTTP says.
        if (!r.Header("If-Range").empty() && r.Header("If-Range") != tag) asked.headers.clear();
        return FileReply(asked, body, fo);
      });
      TestOptions o = Options();
      o.segmentAttempts = 500;
      o.blockAttempts = 500;
      auto job = Job(engine, server.Url("/v.bin"), o);
      auto start = std::chrono::steady_clock::now();
      JobResult result = RunToEnd(*job);
      EXPECT_EQ(result.outcome, Outcome::Failed);
      EXPECT_EQ(result.reason, FailReason::SourceChanged);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // no retries
      EXPECT_TRUE(Entries(Desktop()).empty());
      if (c.validatorHeader) {
        for (const Request& r : server.Requests()) {
          if (r.HasHeader("Range") && r.Header("Range") != "bytes=0-0") {
            EXPECT_EQ(r.Header("If-Range"), oldTag);
          }
        }
      }
    }
  }
}

// A 206 that names no total (a broken proxy or cache) cannot be checked: it is a broken
// reply, tried again, not proof of another file.
TEST_F(JobTest, A206WithoutContentRangeIsTriedAgain) {
  const std::uint64_t size = 3 * 1048576 + 5;
  BodySource file = BodySource::Pattern(size);
  for (Engine engine : kEngines) {
    SCOPED_TRACE(EngineName(engine));
    std::mutex mutex;
    std::map<std::string, int> seen;
    test::TestServer server;
    server.Route("/r.bin", [&](const Request& r) {
      Reply reply = FileReply(r, file, {.headers = {{"ETag", "\"v1\""}}});
      std::lock_guard lock(mutex);
      if (reply.status == 206 && r.Header("Range") != "bytes=0-0" && seen[r.Header("Range")]++ == 0)
        std::erase_if(reply.headers, [](const auto& h) { return h.first == "Content-Range"; });
      return reply;
    });
    auto job = Job(engine, server.Url("/r.bin"), Options());
    const JobResult result = RunToEnd(*job);
    EXPECT_EQ(result.outcome, Outcome::Complete) << result.detail;
    EXPECT_EQ(test::Sandbox::ReadFile(result.path), PatternOf(size));
  }
}

// A range that keeps failing is asked at most the retry rule's number of times, with its pause
// between the attempts, and by one connection at a time: idle connections that split the
// others' work never take part of it while its retry waits.
TEST_F(JobTest, ARangeThatKeepsFailingIsAskedByTheRetryRuleAlone) {
  const std::uint64_t size = 4 * 1048576;
  const std::int64_t bad = 1048576 + 4096;  // inside the second block and segment
  BodySource file = BodySource::Pattern(size);
  for (Engine engine : kEngines) {
    SCOPED_TRACE(EngineName(engine));
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> asked;
    test::TestServer server;
    server.Route("/k.bin", [&](const Request& r) {
      const std::string range = r.Header("Range");
      const std::size_t dash = range.find('-');
      if (range.rfind("bytes=", 0) == 0 && dash != std::string::npos && range != "bytes=0-0") {
        const std::int64_t first = std::stoll(range.substr(6, dash - 6));
        const std::string last = range.substr(dash + 1);
        if (first <= bad && (last.empty() || std::stoll(last) >= bad)) {
          std::lock_guard lock(mutex);
          asked.push_back(std::chrono::steady_clock::now());
          return Reply{500};
        }
      }
      return FileReply(r, file);
    });
    TestOptions o = Options();
    o.segmentAttempts = o.blockAttempts = 40;
    o.retryPauseMs = 20;
    auto job = Job(engine, server.Url("/k.bin"), o, 8);
    const JobResult result = RunToEnd(*job);
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_EQ(result.reason, FailReason::PieceGaveUp);
    std::lock_guard lock(mutex);
    EXPECT_EQ(asked.size(), 40u);
    for (std::size_t i = 1; i < asked.size(); ++i)
      EXPECT_GE(asked[i] - asked[i - 1], std::chrono::milliseconds(15)) << "attempt " << i;
  }
}

// Until the file is whole nothing in the save folder has a name the user sees: the bytes go to
// a hidden temporary file, which becomes the file at the end.
TEST_F(JobTest, NothingUnderAVisibleNameUntilTheFileIsWhole) {
  test::TestServer server;
  const std::uint64_t size = 3 * 1048576;
  BodySource file = BodySource::Pattern(size);
  server.Route("/w.zip", [&](const Request& r) {
    Reply reply = FileReply(r, file);
    if (r.HasHeader("Range") && r.Header("Range") != "bytes=0-0") reply.bytesPerSecond = 2 << 20;
    return reply;
  });
  for (Engine engine : kEngines) {
    SCOPED_TRACE(EngineName(engine));
    std::filesystem::remove_all(Desktop());
    auto job = Job(engine, server.Url("/w.zip"), Options());
    auto observer = std::make_shared<HookObserver>();
    std::mutex mutex;
    std::vector<std::string> seen;
    observer->bytes = [&](std::int64_t, std::int64_t) {
      std::lock_guard lock(mutex);
      for (const std::string& name : Entries(Desktop())) seen.push_back(name);
    };
    job->AddObserver(observer);
    ASSERT_EQ(RunToEnd(*job).outcome, Outcome::Complete);
    ASSERT_FALSE(seen.empty());
    for (const std::string& name : seen) EXPECT_EQ(name.front(), '.') << name;
    EXPECT_EQ(Entries(Desktop()).size(), 1u);
  }
  EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / "下载文件"), PatternOf(size));
}

// An empty file is a complete download for both engines.
TEST_F(JobTest, AnEmptyFileIsComplete) {
  test::TestServer server;
  server.ServeFile("/empty.txt", BodySource::Pattern(0));
  for (Engine engine : kEngines) {
    SCOPED_TRACE(EngineName(engine));
    std::filesystem::remove_all(Desktop());
    auto job = Job(engine, server.Url("/empty.txt"), Options());
    JobResult result = RunToEnd(*job);
    EXPECT_EQ(result.outcome, Outcome::Complete);
    EXPECT_EQ(result.fileSize, 0);
    const char* name = engine == Engine::PartFiles ? "empty.txt" : "下载文件";
    ASSERT_TRUE(std::filesystem::exists(Desktop() / name)) << name;
    EXPECT_EQ(std::filesystem::file_size(Desktop() / name), 0u);
    EXPECT_EQ(Entries(Desktop()).size(), 1u);
  }
}

// Folders are the file system's bytes: a home, a desktop, a config or cache folder in any
// language (Á, ö, 한, ש have no GBK form) receives the file of either engine's job, and no
// "?" folder is made on the way.
TEST_F(JobTest, FilesLandInFoldersNamedInAnyLanguage) {
  test::TestServer server;
  server.ServeFile("/f.bin", BodySource::Pattern(300001));
  const std::string root = sandbox_.Root().string();
  struct Case {
    std::string home;
    const char* configHome;   // after the root; nullptr: unset (~/.config)
    const char* cacheHome;    // after the root; nullptr: unset (~/.cache)
    std::string desktopLine;  // of user-dirs.dirs; empty: no file
    std::string desktop;      // where the file must land
  } cases[] = {
      {root + "/jörg", nullptr, nullptr, "", root + "/jörg/Desktop"},
      {root + "/u", "/cönfig", "/캐시", "XDG_DESKTOP_DIR=\"$HOME/Área de Trabalho\"\n",
       root + "/u/Área de Trabalho"},
      {root + "/한", nullptr, nullptr, "XDG_DESKTOP_DIR=\"$HOME/바탕 화면\"\n",
       root + "/한/바탕 화면"},
      {root + "/u", "/ש", "/ש", "XDG_DESKTOP_DIR=\"" + root + "/שולחן העבודה\"\n",
       root + "/שולחן העבודה"},
  };
  for (const Case& c : cases) {
    ::setenv("HOME", c.home.c_str(), 1);
    const std::string config = c.configHome ? root + c.configHome : c.home + "/.config";
    const std::string cache = c.cacheHome ? root + c.cacheHome : c.home + "/.cache";
    if (c.configHome)
      ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    if (c.cacheHome)
      ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    else
      ::unsetenv("XDG_CACHE_HOME");
    std::filesystem::remove(config + "/user-dirs.dirs");
    if (!c.desktopLine.empty()) test::Sandbox::WriteFile(config + "/user-dirs.dirs", c.desktopLine);
    for (Engine engine : kEngines) {
      SCOPED_TRACE(EngineName(engine) + " into " + c.desktop);
      const JobEvents run = RunJob(engine, server.Url("/f.bin"), Options());
      ASSERT_TRUE(run.outcome) << c.desktop;
      EXPECT_EQ(run.outcome->outcome, Outcome::Complete) << c.desktop << " " << EngineName(engine);
      const std::string file = c.desktop + (engine == Engine::PartFiles ? "/f.bin" : "/下载文件");
      EXPECT_EQ(run.outcome->path, file);
      EXPECT_EQ(test::Sandbox::ReadFile(file), PatternOf(300001)) << file;
      std::filesystem::remove(file);
    }
    // Engine 0's parts went under the cache folder as it is named.
    EXPECT_TRUE(std::filesystem::is_directory(cache + "/brisklet/临时下载文件")) << cache;
  }
  for (auto& entry : std::filesystem::recursive_directory_iterator(sandbox_.Root()))
    EXPECT_EQ(entry.path().string().find('?'), std::string::npos) << entry.path();
}

// The user's proxy settings are the engines' too: with https_proxy set, every request of both
// engines goes through the proxy's tunnel (none goes direct), and the file arrives whole.
// Every connection of both engines goes through the proxy of the environment, the fallback over
// one connection (a server that ignores ranges) included: the server sees no connection the proxy
// did not open.
TEST_F(JobTest, BothEnginesUseTheProxyOfTheEnvironment) {
  test::TestServer server{test::TestServer::Options{.tls = true}};
  const BodySource body = BodySource::Pattern(3000001);
  server.ServeFile("/via/proxy.bin", body);
  server.Route("/whole.bin",
               [&](const Request& r) { return FileReply(r, body, {.ignoreRanges = true}); });
  test::ConnectProxy proxy;
  ::setenv("https_proxy", ("http://" + proxy.Address()).c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  for (const char* path : {"/via/proxy.bin", "/whole.bin"}) {
    for (Engine engine : kEngines) {
      SCOPED_TRACE(std::string(path) + ", " + EngineName(engine));
      std::filesystem::remove_all(Desktop());
      auto job = Job(engine, server.Url(path), Options());
      EXPECT_EQ(RunToEnd(*job).outcome, Outcome::Complete);
    }
  }
  ::unsetenv("https_proxy");
  const auto heads = proxy.ConnectHeads();
  ASSERT_FALSE(heads.empty());
  for (const std::string& head : heads)
    EXPECT_EQ(head.rfind("CONNECT 127.0.0.1:" + std::to_string(server.Port()), 0), 0u) << head;
  int connections = 0;
  for (const Request& r : server.Requests()) connections = std::max(connections, r.connection);
  EXPECT_EQ(static_cast<std::size_t>(connections), heads.size());
}

// A save folder that cannot be made fails the job before anything is written anywhere.
TEST_F(JobTest, ASaveFolderThatCannotBeMadeLeavesNothing) {
  test::TestServer server;
  server.ServeFile("/f.zip", BodySource::Pattern(300000));
  test::Sandbox::WriteFile(sandbox_.Root() / "plain-file", "x");
  TestOptions o = Options();
  o.saveFolder = (sandbox_.Root() / "plain-file" / "sub").string() + "/";
  for (Engine engine : kEngines) {
    SCOPED_TRACE(EngineName(engine));
    auto job = Job(engine, server.Url("/f.zip"), o);
    JobResult result = RunToEnd(*job);
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_EQ(result.reason, FailReason::WriteFailed);
    EXPECT_TRUE(Entries(PartsRoot()).empty());
  }
}

// A job stopped half way keeps its state and the next job of the same address and folder
// continues it (both engines, in one process, so the record's threads run under the race
// checker too): OnResumed tells how much was there, and the file comes out whole.
TEST_F(JobTest, AStoppedJobIsContinuedByTheNext) {
  test::TestServer server;
  const std::uint64_t size = 6 << 20;
  const BodySource file = BodySource::Pattern(size);
  server.Route("/r.bin", [file](const Request& r) {
    test::FileOptions options;
    options.headers = {{"ETag", "\"r1\""}};
    Reply reply = FileReply(r, file, options);
    reply.bytesPerSecond = 1 << 20;
    return reply;
  });
  for (Engine engine : kEngines) {
    SCOPED_TRACE(EngineName(engine));
    auto first = Job(engine, server.Url("/r.bin"), Options());
    std::atomic<bool> half{false};
    auto hook = std::make_shared<HookObserver>();
    hook->bytes = [&](std::int64_t done, std::int64_t) {
      if (done >= static_cast<std::int64_t>(size / 2)) half = true;
    };
    first->AddObserver(hook);
    first->Start();
    while (!half) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    first->Stop();
    first->Wait();
    EXPECT_EQ(first->Result().outcome, Outcome::Stopped);
    EXPECT_FALSE(Entries(Desktop()).empty());  // the hidden state stays

    struct Resumed : JobObserver {
      std::atomic<std::int64_t> already{-1};
      void OnResumed(std::int64_t n, std::int64_t) override { already = n; }
    };
    auto resumed = std::make_shared<Resumed>();
    auto second = Job(engine, server.Url("/r.bin"), Options());
    second->AddObserver(resumed);
    EXPECT_EQ(RunToEnd(*second).outcome, Outcome::Complete);
    EXPECT_GE(resumed->already.load(), static_cast<std::int64_t>(size / 3));
    const std::string name = engine == Engine::InPlace ? "下载文件" : "r.bin";
    EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / name), PatternOf(size));
    std::filesystem::remove(Desktop() / name);
    EXPECT_TRUE(Entries(Desktop()).empty());
    EXPECT_TRUE(Entries(PartsRoot()).empty());
  }
}

}  // namespace
}  // namespace brisklet::download
