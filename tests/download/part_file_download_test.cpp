// Engine 0 end to end: the DownloadWindow and its job against the test server.
#include "download/part_file_download.h"

#include <chrono>
#include <mutex>
#include <set>

#include "tests/download/engine_fixture.h"

namespace brisklet::download {
namespace {

using test::BodySource;
using test::FileReply;
using test::Reply;
using test::Request;

class PartFileDownloadTest : public EngineTest {};

TEST_F(PartFileDownloadTest, FetchesEverySegmentAndJoinsThemOnTheDesktop) {
  test::TestServer server;
  const std::uint64_t size = 1000000;
  server.ServeFile("/dl/setup.exe", BodySource::Pattern(size));
  std::vector<std::string> started;  // the start hook, on the window's thread
  onStart_ = [&](platform::Window& w, const std::string& address) {
    started.push_back(platform::GbkToUtf8(address));
    EXPECT_FALSE(w.Enabled(Texts().startButton));
  };
  Run run = Download(0, server.Url("/dl/setup.exe?token=1"), Options(), 32);
  EXPECT_EQ(started, std::vector<std::string>{server.Url("/dl/setup.exe?token=1")});

  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.outcome->outcome, Outcome::Complete);
  EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / "setup.exe"), PatternOf(size));
  EXPECT_EQ(run.name, "文件名称：setup.exe");
  EXPECT_EQ(run.progress, "下载完成，文件保存在桌面！");
  EXPECT_EQ(run.progressTexts.front(),
            "下载进度：12%");  // 1 of 8: 12.5, truncated to whole percent
  EXPECT_EQ(run.sounds, 1);
  EXPECT_FALSE(std::filesystem::exists(PartsRoot() / "setup.exe"));

  // The probe, then the eight ranges of the plan, each with the request's headers.
  std::multiset<std::string> ranges;
  for (const Request& r : server.Requests()) {
    ranges.insert(r.Header("Range"));
    EXPECT_EQ(r.Header("Referer"), server.Url("/dl/setup.exe?token=1"));
    EXPECT_EQ(r.Header("Accept"), "*/*");
    EXPECT_EQ(r.Header("Accept-Language"), "zh-cn");
    EXPECT_NE(r.Header("User-Agent").find("Chrome/55.0.2883.87"), std::string::npos);
  }
  EXPECT_EQ(ranges, (std::multiset<std::string>{
                        "bytes=0-0", "bytes=0-131072", "bytes=131073-262145", "bytes=262146-393218",
                        "bytes=393219-524291", "bytes=524292-655364", "bytes=655365-786437",
                        "bytes=786438-917510", "bytes=917511-1000000"}));
}

TEST_F(PartFileDownloadTest, NamesFromTheServerStayInsideTheDesktop) {
  test::TestServer server;
  test::FileOptions options;
  options.contentDisposition = "attachment; filename=\"../../%E6%8A%A5%E5%91%8A.pdf\"";
  server.ServeFile("/x", BodySource::Pattern(5000), options);
  Run run = Download(0, server.Url("/x"), Options());
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.outcome->outcome, Outcome::Complete);
  EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / "_.._报告.pdf"), PatternOf(5000));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Desktop()), {}), 1);
  EXPECT_FALSE(std::filesystem::exists(sandbox_.Home() / "报告.pdf"));
}

// The file keeps every character of its name; only the window, whose texts are GBK, shows "?"
// for what GBK cannot hold.
TEST_F(PartFileDownloadTest, TheFileKeepsANameGbkCannotHold) {
  test::TestServer server;
  test::FileOptions options;
  options.contentDisposition =
      "attachment; filename*=UTF-8''%E6%8A%A5%E5%91%8A%20%C3%81%20%ED%95%9C%20%F0%9F%98%80.zip";
  server.ServeFile("/x", BodySource::Pattern(300000), options);
  Run run = Download(0, server.Url("/x"), Options());
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.outcome->outcome, Outcome::Complete);
  EXPECT_EQ(run.outcome->path, (Desktop() / "报告 Á 한 😀.zip").string());
  EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / "报告 Á 한 😀.zip"), PatternOf(300000));
  EXPECT_EQ(run.name, "文件名称：报告 ? ? ?.zip");
}

TEST_F(PartFileDownloadTest, AnAddressEndingInASlashGetsTheSafeName) {
  test::TestServer server;
  server.ServeFile("/dir/", BodySource::Pattern(100));
  Run run = Download(0, server.Url("/dir/"), Options());
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.outcome->outcome, Outcome::Complete);
  EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / "下载文件"), PatternOf(100));
}

// A server that ignores ranges answers the probe with the whole file: its body is not read
// there, and one more connection streams it into the file (no part folder).
TEST_F(PartFileDownloadTest, AServerThatIgnoresRangesIsStreamedOverOneConnection) {
  test::TestServer server;
  test::FileOptions options;
  options.ignoreRanges = true;
  server.ServeFile("/a.zip", BodySource::Pattern(5 << 20), options);
  Run run = Download(0, server.Url("/a.zip"), Options());
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.outcome->outcome, Outcome::Complete);
  EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / "a.zip"), PatternOf(5 << 20));
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1].Header("Range"), "");
  EXPECT_FALSE(std::filesystem::exists(PartsRoot() / "a.zip"));
}

// Each segment's first reply breaks off (cut short, reset, an error status, a wrong range);
// the retry brings the segment whole, whatever range it then asks.
TEST_F(PartFileDownloadTest, BrokenRepliesAreFetchedAgain) {
  test::TestServer server;
  const std::uint64_t size = 4 * 131073 + 10;
  BodySource file = BodySource::Pattern(size);
  std::mutex mutex;
  // By segment: a retry of a segment's missing bytes is not faulted again.
  std::map<std::int64_t, int> seen;
  server.Route("/f.bin", [&](const Request& r) {
    const std::string range = r.Header("Range");
    int n = 1, kind = 0;
    if (range.rfind("bytes=", 0) == 0 && range != "bytes=0-0") {
      std::lock_guard lock(mutex);
      n = seen[std::stoll(range.substr(6)) / 131073]++;
      kind = static_cast<int>(seen.size());
    }
    Reply reply = FileReply(r, file);
    if (n > 0) return reply;
    switch (kind % 4) {
      case 0:
        reply.cutAfter = 1000;
        break;
      case 1:
        reply.cutAfter = 7, reply.reset = true;
        break;
      case 2:
        reply = Reply{503};
        break;
      default:
        reply = FileReply(Request{r.method, r.target, r.path, r.version, {{"Range", "bytes=5-99"}}},
                          file);
    }
    return reply;
  });
  Run run = Download(0, server.Url("/f.bin"), Options());
  ASSERT_TRUE(run.outcome);
  // (a failed job says why; comparing a missing file with the pattern would take minutes)
  ASSERT_EQ(run.outcome->outcome, Outcome::Complete) << run.outcome->detail;
  EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / "f.bin"), PatternOf(size));
}

// A segment that never gets its bytes ends the job with the failure text: no completion
// message, no sound, and nothing under the final name. Each retry asks only for what is
// missing, and every reply breaks off before byte 200,000.
TEST_F(PartFileDownloadTest, ASegmentThatGivesUpIsNeverReportedAsDone) {
  test::TestServer server;
  const std::uint64_t size = 3 * 131073 + 5;
  const std::int64_t never = 200000;
  BodySource file = BodySource::Pattern(size);
  auto covers = [&](const Request& r) {
    const std::string range = r.Header("Range");
    const std::size_t dash = range.find('-');
    if (range.rfind("bytes=", 0) != 0 || dash == std::string::npos) return false;
    return std::stoll(range.substr(6, dash - 6)) <= never &&
           std::stoll(range.substr(dash + 1)) >= never;
  };
  server.Route("/g.bin", [&](const Request& r) {
    Reply reply = FileReply(r, file);
    if (covers(r)) {
      const std::size_t dash = r.Header("Range").find('-');
      reply.cutAfter = never - std::stoll(r.Header("Range").substr(6, dash - 6));
    }
    return reply;
  });
  Run run = Download(0, server.Url("/g.bin"), Options());
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.outcome->outcome, Outcome::Failed);
  EXPECT_EQ(run.progress, "程序下载异常。   原因：可能是线程数量太多。");
  EXPECT_EQ(run.sounds, 0);
  EXPECT_FALSE(std::filesystem::exists(Desktop() / "g.bin"));
  EXPECT_FALSE(std::filesystem::exists(PartsRoot() / "g.bin"));
  int attempts = 0;
  for (const Request& r : server.Requests()) attempts += covers(r);
  EXPECT_EQ(attempts, Options().segmentAttempts);
  EXPECT_EQ(run.outcome->detail.rfind("segment 2 gave up", 0), 0u) << run.outcome->detail;
}

// fileSize = 2 × (segmentSize + 1): the last range starts at the end of the file and the
// server answers 416; the file is complete without it, at once.
TEST_F(PartFileDownloadTest, TheEmptyLastSegmentCompletesAtOnce) {
  for (bool emptyBody : {false, true}) {
    test::TestServer server;
    const std::uint64_t size = 2 * 131073;
    test::FileOptions options;
    options.rangeNotSatisfiable = !emptyBody;
    server.ServeFile("/e.bin", BodySource::Pattern(size), options);
    TestOptions o = Options();
    o.segmentAttempts = 500;
    o.retryPauseMs = 100;
    auto start = std::chrono::steady_clock::now();
    Run run = Download(0, server.Url("/e.bin"), o);
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(run.outcome->outcome, Outcome::Complete);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / "e.bin"), PatternOf(size));
    int lastAttempts = 0;
    for (const Request& r : server.Requests())
      lastAttempts += r.Header("Range") == "bytes=262146-262146";
    EXPECT_EQ(lastAttempts, 1);
  }
}

TEST_F(PartFileDownloadTest, FollowsRedirectsOverHttps) {
  test::TestServer::Options tls;
  tls.tls = true;
  test::TestServer server(tls);
  server.ServeFile("/real/b.zip", BodySource::Pattern(300000));
  server.Route("/old/b.zip", [&](const Request&) {
    Reply r{302};
    r.headers = {{"Location", server.Url("/real/b.zip")}};
    return r;
  });
  Run run = Download(0, server.Url("/old/b.zip"), Options());
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.outcome->outcome, Outcome::Complete);
  EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / "b.zip"), PatternOf(300000));
}

// Parts of an interrupted job with the same name, beyond and within the new plan, are never
// merged into the new file.
TEST_F(PartFileDownloadTest, PartsOfAnEarlierJobAreNotMerged) {
  test::TestServer server;
  server.ServeFile("/p.bin", BodySource::Pattern(200000));
  std::filesystem::create_directories(PartsRoot() / "p.bin");
  test::Sandbox::WriteFile(PartsRoot() / "p.bin" / "3.ling", "stale");
  test::Sandbox::WriteFile(PartsRoot() / "p.bin" / "1.ling", std::string(131073, 'x'));
  Run run = Download(0, server.Url("/p.bin"), Options());
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.outcome->outcome, Outcome::Complete);
  EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / "p.bin"), PatternOf(200000));
}

// Closing the window stops the job's tasks cooperatively: the job ends soon, with no file.
TEST_F(PartFileDownloadTest, ClosingTheWindowStopsTheTasks) {
  test::TestServer server;
  BodySource file = BodySource::Pattern(8 << 20);
  server.Route("/slow.bin", [&](const Request& r) {
    Reply reply = FileReply(r, file);
    if (r.Header("Range") != "bytes=0-0") reply.bytesPerSecond = 64 << 10;
    return reply;
  });
  TestOptions o = Options();
  std::atomic<bool> closed{false};
  o.onBytes = [&](std::int64_t done, std::int64_t) {
    if (done > 100000 && !closed.exchange(true)) CloseWindow();
  };
  auto start = std::chrono::steady_clock::now();
  Run run = Download(0, server.Url("/slow.bin"), o);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.outcome->outcome, Outcome::Stopped);
  EXPECT_EQ(run.sounds, 0);
  EXPECT_TRUE(Entries(Desktop()).empty());
  EXPECT_TRUE(Entries(PartsRoot()).empty());
}

}  // namespace
}  // namespace brisklet::download
