// The download windows (DownloadWindowTest/PartFiles for engine 0's DownloadWindow,
// DownloadWindowTest/InPlace for engine 1's CompatDownloadWindow) on the headless backend: a
// click on 开始下载, what the window shows, closing it. What the jobs themselves do is tested
// without windows (engine_contract_test.cpp, job_test.cpp).
#include <chrono>
#include <set>

#include "tests/download/engine_fixture.h"

namespace brisklet::download {
namespace {

using test::BodySource;
using test::FileReply;
using test::Reply;
using test::Request;

class DownloadWindowTest : public EngineTest, public ::testing::WithParamInterface<Engine> {
 protected:
  Engine engine() const { return GetParam(); }
  int EngineNumber() const { return static_cast<int>(GetParam()); }
  bool PartFiles() const { return GetParam() == Engine::PartFiles; }
};

// The main path: 开始下载 starts the job (the start hook sees the address, the button is
// disabled), the window shows the job's name, size and progress, the file arrives whole, the
// completion text and sound follow. Every request carries the engine's header lines.
TEST_P(DownloadWindowTest, StartDownloadsTheFileAndShowsIt) {
  test::TestServer server;
  const std::uint64_t size = PartFiles() ? 1000000 : 5000000;
  const std::string path = PartFiles() ? "/dl/setup.exe" : "/f.zip";
  const std::string url = server.Url(path + (PartFiles() ? "?token=1" : ""));
  server.ServeFile(path, BodySource::Pattern(size));
  // Engine 1: an older download keeps its name, the new file takes the first free numbered one.
  if (!PartFiles()) test::Sandbox::WriteFile(Desktop() / "下载文件", "an older download, kept");
  std::vector<std::string> started;  // the start hook, on the window's thread
  onStart_ = [&](platform::Window& w, const std::string& address) {
    started.push_back(platform::GbkToUtf8(address));
    EXPECT_FALSE(w.Enabled(Texts().startButton));
  };
  Run run = Download(EngineNumber(), url, Options(), 32);
  EXPECT_EQ(started, std::vector<std::string>{url});
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.outcome->outcome, Outcome::Complete);
  EXPECT_EQ(run.progress, "下载完成，文件保存在桌面！");
  EXPECT_EQ(run.sounds, 1);

  if (PartFiles()) {
    EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / "setup.exe"), PatternOf(size));
    EXPECT_EQ(run.name, "文件名称：setup.exe");
    EXPECT_EQ(run.progressTexts.front(),
              "下载进度：12%");  // 1 of 8: 12.5, truncated to whole percent
    EXPECT_FALSE(std::filesystem::exists(PartsRoot() / "setup.exe"));
    // The probe, then the eight ranges of the plan, each with the request's headers.
    std::multiset<std::string> ranges;
    for (const Request& r : server.Requests()) {
      ranges.insert(r.Header("Range"));
      EXPECT_EQ(r.Header("Referer"), url);
      EXPECT_EQ(r.Header("Accept"), "*/*");
      EXPECT_EQ(r.Header("Accept-Language"), "zh-cn");
      EXPECT_NE(r.Header("User-Agent").find("Chrome/55.0.2883.87"), std::string::npos);
    }
    EXPECT_EQ(ranges, (std::multiset<std::string>{
                          "bytes=0-0", "bytes=0-131072", "bytes=131073-262145",
                          "bytes=262146-393218", "bytes=393219-524291", "bytes=524292-655364",
                          "bytes=655365-786437", "bytes=786438-917510", "bytes=917511-1000000"}));
  } else {
    EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / "下载文件"), "an older download, kept");
    EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / "下载文件 (1)"), PatternOf(size));
    EXPECT_EQ(run.outcome->path, (Desktop() / "下载文件 (1)").string());
    EXPECT_EQ(run.name, "兼容版不显示文件名称，请下完之后自行添加后缀名。");
    EXPECT_EQ(run.size, "文件大小：5MB");
    std::vector<std::string> ranges;
    for (const Request& r : server.Requests()) {
      EXPECT_EQ(r.Header("Accept"), "*/*");
      EXPECT_EQ(r.Header("Accept-Language"), "zh-cn");
      EXPECT_EQ(r.Header("Accept-Encoding"), "gzip, deflate");
      EXPECT_EQ(r.Header("User-Agent"),
                "Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)");
      // A fresh copy, never one from a cache on the way.
      EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
      EXPECT_EQ(r.Header("Pragma"), "no-cache");
      if (r.HasHeader("Range")) ranges.push_back(r.Header("Range"));
    }
    // The blocks as planned, each once; idle workers may then have split the last of them.
    ExpectPlanThenSplits(ranges,
                         {"bytes=0-1048575", "bytes=1048576-2097151", "bytes=2097152-3145727",
                          "bytes=3145728-4194303", "bytes=4194304-5000000"});
  }
}

// What the window says when the job did not simply complete: a piece that never arrives (no
// completion text, no sound; engine 0 gives the failure on its progress label, engine 1 on its
// name label), a missing file, a file over one connection (no ranges, or no size: "未知", not
// "0MB"), and a name GBK cannot hold (the file keeps it; the window shows "?").
TEST_P(DownloadWindowTest, TheWindowSaysWhatHappened) {
  test::TestServer server;
  ServeWithAByteThatNeverArrives(server, "/g.bin", PartFiles() ? 3 * 131073 + 5 : 3 * 1048576,
                                 PartFiles() ? 200000 : 1048576 + 10);
  server.Route("/missing", [](const Request&) { return Reply{404}; });
  test::FileOptions noRanges;
  noRanges.ignoreRanges = true;
  test::FileOptions noSize = noRanges;
  noSize.omitContentLength = true;
  server.ServeFile("/ranges-ignored.bin", BodySource::Pattern(2100000), noRanges);
  server.ServeFile("/no-size.bin", BodySource::Pattern(2100000), noSize);
  test::FileOptions gbkless;
  gbkless.contentDisposition =
      "attachment; filename*=UTF-8''%E6%8A%A5%E5%91%8A%20%C3%81%20%ED%95%9C%20%F0%9F%98%80.zip";
  server.ServeFile("/x", BodySource::Pattern(300000), gbkless);
  {
    SCOPED_TRACE("a piece that never arrives");
    Run run = Download(EngineNumber(), server.Url("/g.bin"), Options());
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(run.outcome->outcome, Outcome::Failed);
    EXPECT_EQ(run.sounds, 0);
    EXPECT_NE(run.progress, "下载完成，文件保存在桌面！");
    if (PartFiles()) {
      EXPECT_EQ(run.progress, "程序下载异常。   原因：可能是线程数量太多。");
    } else {
      EXPECT_EQ(run.name, "无法得到文件数据!   原因：可能链接失效。");
    }
  }
  if (!PartFiles()) {
    SCOPED_TRACE("a missing file");
    Run run = Download(EngineNumber(), server.Url("/missing"), Options());
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(run.outcome->outcome, Outcome::NoFileData);
    EXPECT_EQ(run.name, "无法得到文件数据!   原因：可能链接失效。");
  }
  const std::string single = "服务器不支持多线程，单线程下载中";
  struct Case {
    const char* path;
    const char* size;  // 标签EX2 at the end
  } cases[] = {{"/ranges-ignored.bin", "文件大小：2MB"}, {"/no-size.bin", "文件大小：未知"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::filesystem::remove_all(Desktop());
    Run run = Download(EngineNumber(), server.Url(c.path), Options());
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(run.outcome->outcome, Outcome::Complete);
    EXPECT_EQ(run.size, c.size);
    // Engine 0 on its progress label (no segment will move it), engine 1 in place of its name.
    if (PartFiles()) {
      EXPECT_NE(std::find(run.progressTexts.begin(), run.progressTexts.end(), single),
                run.progressTexts.end());
    } else {
      EXPECT_EQ(run.name, single);
    }
    EXPECT_EQ(run.progress, "下载完成，文件保存在桌面！");
  }
  if (PartFiles()) {  // engine 1 shows no name
    SCOPED_TRACE("a name GBK cannot hold");
    Run run = Download(EngineNumber(), server.Url("/x"), Options());
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(run.outcome->outcome, Outcome::Complete);
    EXPECT_EQ(run.outcome->path, (Desktop() / "报告 Á 한 😀.zip").string());
    EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / "报告 Á 한 😀.zip"), PatternOf(300000));
    EXPECT_EQ(run.name, "文件名称：报告 ? ? ?.zip");
  }
}

// Closing the window stops its job, while the probe is held and while the connections run:
// the job ends soon, Stopped, with no file, no parts and no sound.
TEST_P(DownloadWindowTest, ClosingTheWindowStopsTheJob) {
  test::TestServer server;
  server.Route("/held.zip", [](const Request& r) {
    Reply reply = FileReply(r, BodySource::Pattern(1000));
    reply.stallMs = 60000;
    return reply;
  });
  const BodySource file = BodySource::Pattern(8 << 20);
  server.Route("/slow.bin", [&](const Request& r) {
    Reply reply = FileReply(r, file);
    if (r.HasHeader("Range") && r.Header("Range") != "bytes=0-0") reply.bytesPerSecond = 64 << 10;
    return reply;
  });
  {
    SCOPED_TRACE("during the probe");
    std::thread closer([&] {
      if (server.WaitForRequests(1, 5000)) CloseWindow();
    });
    const auto start = std::chrono::steady_clock::now();
    Run run = Download(EngineNumber(), server.Url("/held.zip"), Options());
    closer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(run.outcome->outcome, Outcome::Stopped);
  }
  {
    SCOPED_TRACE("during the transfer");
    TestOptions o = Options();
    std::atomic<bool> closed{false};
    o.onBytes = [&](std::int64_t done, std::int64_t) {
      if (done > 100000 && !closed.exchange(true)) CloseWindow();
    };
    const auto start = std::chrono::steady_clock::now();
    Run run = Download(EngineNumber(), server.Url("/slow.bin"), o);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(run.outcome->outcome, Outcome::Stopped);
    EXPECT_EQ(run.sounds, 0);
    EXPECT_TRUE(Entries(Desktop()).empty());
    EXPECT_TRUE(Entries(PartsRoot()).empty());
  }
}

BRISKLET_OVER_BOTH_ENGINES(DownloadWindowTest);

}  // namespace
}  // namespace brisklet::download
