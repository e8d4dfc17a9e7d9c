// Engine 1 end to end: the CompatDownloadWindow and its job against the test server.
#include "download/in_place_download.h"

#include <chrono>
#include <mutex>
#include <set>

#include "download/block_plan.h"
#include "platform/codepage.h"
#include "tests/download/engine_fixture.h"

namespace brisklet::download {
namespace {

using test::BodySource;
using test::FileReply;
using test::Reply;
using test::Request;

class InPlaceDownloadTest : public EngineTest {
 protected:
  std::filesystem::path Output() const { return Desktop() / "下载文件"; }
};

TEST_F(InPlaceDownloadTest, WritesEveryBlockInPlace) {
  test::TestServer server;
  const std::uint64_t size = 5000000;
  server.ServeFile("/f.zip", BodySource::Pattern(size));
  // An older download keeps its name: the new file takes the first free numbered one.
  test::Sandbox::WriteFile(Desktop() / "下载文件", "an older download, kept");
  Run run = Download(1, server.Url("/f.zip"), Options(), 32);
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.outcome->outcome, Outcome::Complete);
  EXPECT_EQ(test::Sandbox::ReadFile(Output()), "an older download, kept");
  EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / "下载文件 (1)"), PatternOf(size));
  EXPECT_EQ(run.outcome->path, (Desktop() / "下载文件 (1)").string());
  EXPECT_EQ(run.name, "兼容版不显示文件名称，请下完之后自行添加后缀名。");
  EXPECT_EQ(run.size, "文件大小：5MB");
  EXPECT_EQ(run.progress, "下载完成，文件保存在桌面！");
  EXPECT_EQ(run.sounds, 1);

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
  ExpectPlanThenSplits(ranges, {"bytes=0-1048575", "bytes=1048576-2097151", "bytes=2097152-3145727",
                                "bytes=3145728-4194303", "bytes=4194304-5000000"});
}

// Replies that end early, break with a reset, carry an error status or come content-coded
// are not file data: the block is fetched again from where its bytes stop. Each block's first
// request is broken, whatever range a retry of it then asks; how is fixed by the block, not by
// the order in which the connections' requests arrive.
TEST_F(InPlaceDownloadTest, BrokenBlockRepliesAreResumed) {
  test::TestServer server;
  const std::uint64_t size = 4 * 1048576 + 77;
  BodySource file = BodySource::Pattern(size);
  std::mutex mutex;
  std::map<std::int64_t, int> seen;  // by block: a retry of a block's missing bytes is not faulted
  std::vector<std::int64_t> starts;  // of the ranged requests, as they came
  std::size_t cut = 0;               // which of them was cut short
  std::int64_t cutAfter = 0;         // after how many bytes
  server.Route("/b.bin", [&](const Request& r) {
    std::string range = r.Header("Range");
    int n = 1, kind = 0;
    std::int64_t start = 0, last = static_cast<std::int64_t>(size) - 1;
    if (range.rfind("bytes=", 0) == 0) {
      start = std::stoll(range.substr(6));
      if (const auto dash = range.find('-'); dash + 1 < range.size())
        last = std::stoll(range.substr(dash + 1));
      std::lock_guard lock(mutex);
      n = seen[start / 1048576]++;
      kind = static_cast<int>(start / 1048576 + 1);  // block 3 is cut short
      starts.push_back(start);
      if (n == 0 && kind % 4 == 0) cut = starts.size() - 1, cutAfter = (last - start + 1) / 2;
    }
    Reply reply = FileReply(r, file);
    if (n > 0) return reply;
    switch (kind % 4) {
      case 0:
        // Halfway through what was asked: block 3's first request may be a piece an idle
        // worker split off it.
        reply.cutAfter = (last - start + 1) / 2;
        break;
      case 1:
        reply.cutAfter = 5, reply.reset = true;
        break;
      case 2:
        reply = Reply{500};
        reply.body = "oops";
        break;
      default:
        reply.headers.push_back({"Content-Encoding", "gzip"});
    }
    return reply;
  });
  Run run = Download(1, server.Url("/b.bin"), Options(), 3);
  ASSERT_TRUE(run.outcome);
  // (a failed job says why; comparing a missing file with the pattern would take minutes)
  ASSERT_EQ(run.outcome->outcome, Outcome::Complete) << run.outcome->detail;
  EXPECT_EQ(test::Sandbox::ReadFile(Output()), PatternOf(size));
  // The cut piece asked only for what was missing: a later request starts where the cut reply
  // stopped (or where an idle worker split the piece before that), and none at its start again.
  std::lock_guard lock(mutex);
  ASSERT_GT(cutAfter, 0);
  const std::int64_t from = starts[cut];
  bool resumed = false, again = false;
  std::string asked;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    asked += " " + std::to_string(starts[i]);
    if (i <= cut) continue;
    resumed |= starts[i] > from && starts[i] <= from + cutAfter;
    again |= starts[i] == from;
  }
  EXPECT_TRUE(resumed) << "cut " << from << "+" << cutAfter << "; starts asked:" << asked;
  EXPECT_FALSE(again) << "cut " << from << "+" << cutAfter << "; starts asked:" << asked;
}

// A block that never arrives whole ends the transfer with the failure text and removes the
// output: never success over zero-filled holes.
TEST_F(InPlaceDownloadTest, ABlockThatNeverArrivesFailsTheTransfer) {
  test::TestServer server;
  const std::uint64_t size = 3 * 1048576;
  BodySource file = BodySource::Pattern(size);
  server.Route("/c.bin", [&](const Request& r) {
    Reply reply = FileReply(r, file);
    std::string range = r.Header("Range");
    long long first = range.empty() ? -1 : std::stoll(range.substr(6));
    if (first >= 1048576 && first < 2 * 1048576) reply.cutAfter = 10;  // block 2, however resumed
    return reply;
  });
  Run run = Download(1, server.Url("/c.bin"), Options(), 4);
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.outcome->outcome, Outcome::Failed);
  EXPECT_EQ(run.name, "无法得到文件数据!   原因：可能链接失效。");
  EXPECT_NE(run.progress, "下载完成，文件保存在桌面！");
  EXPECT_EQ(run.sounds, 0);
  EXPECT_FALSE(std::filesystem::exists(Output()));
}

TEST_F(InPlaceDownloadTest, ARangeAnsweredWithTheWholeFileIsNotTakenForABlock) {
  test::TestServer server;
  test::FileOptions options;
  options.ignoreRanges = true;
  server.ServeFile("/i.bin", BodySource::Pattern(2 * 1048576 + 1), options);
  Run run = Download(1, server.Url("/i.bin"), Options(), 4);
  ASSERT_TRUE(run.outcome);
  // The blocks are given up at the first whole-file answer, and one connection fetches the
  // file instead.
  EXPECT_EQ(run.outcome->outcome, Outcome::Complete);
  EXPECT_EQ(test::Sandbox::ReadFile(Output()), PatternOf(2 * 1048576 + 1));
  ASSERT_FALSE(server.Requests().empty());
  EXPECT_EQ(server.Requests().back().Header("Range"), "");
}

// A reply without a length is streamed over one more connection; a missing file starts
// nothing after the probe.
TEST_F(InPlaceDownloadTest, AReplyWithoutLengthIsStreamedAndAMissingFileStartsNothing) {
  test::TestServer server;
  test::FileOptions options;
  options.omitContentLength = true;
  server.ServeFile("/n.bin", BodySource::Pattern(1000), options);
  server.Route("/missing", [](const Request&) { return Reply{404}; });
  Run run = Download(1, server.Url("/n.bin"), Options(), 4);
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.outcome->outcome, Outcome::Complete);
  EXPECT_EQ(test::Sandbox::ReadFile(Output()), PatternOf(1000));
  EXPECT_EQ(server.Requests().size(), 2u);  // the probe, then the stream
  server.ClearLog();
  run = Download(1, server.Url("/missing"), Options(), 4);
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.outcome->outcome, Outcome::NoFileData);
  EXPECT_EQ(run.name, "无法得到文件数据!   原因：可能链接失效。");
  EXPECT_EQ(server.Requests().size(), 1u);  // the probe only
}

TEST_F(InPlaceDownloadTest, WorksOverHttpsWithRedirects) {
  test::TestServer::Options tls;
  tls.tls = true;
  test::TestServer server(tls);
  server.ServeFile("/real", BodySource::Pattern(1048577));
  server.Route("/old", [&](const Request&) {
    Reply r{301};
    r.headers = {{"Location", server.Url("/real")}};
    return r;
  });
  Run run = Download(1, server.Url("/old"), Options(), 2);
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.outcome->outcome, Outcome::Complete);
  EXPECT_EQ(test::Sandbox::ReadFile(Output()), PatternOf(1048577));
}

// The supervisor keeps at most threadLimit workers (so at most that many connections, which
// the transfers reuse) and hands blocks out in order.
TEST_F(InPlaceDownloadTest, AtMostThreadLimitBlocksAtOnceInOrder) {
  test::TestServer server;
  const std::uint64_t size = 12 * 1048576;
  BodySource file = BodySource::Pattern(size);
  std::mutex mutex;
  std::vector<std::string> order;
  server.Route("/o.bin", [&](const Request& r) {
    if (r.HasHeader("Range")) {
      std::lock_guard lock(mutex);
      order.push_back(r.Header("Range"));
    }
    return FileReply(r, file);
  });
  TestOptions o = Options();
  std::atomic<std::int64_t> lastDone{0};
  o.onBytes = [&](std::int64_t done, std::int64_t) { lastDone = done; };
  Run run = Download(1, server.Url("/o.bin"), o, 3);
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.outcome->outcome, Outcome::Complete);
  EXPECT_EQ(test::Sandbox::ReadFile(Output()), PatternOf(size));
  std::vector<std::string> plan;
  for (std::int64_t n = 1; n <= 12; ++n) {
    BlockRange b = BlockOf(n, size);
    plan.push_back("bytes=" + std::to_string(b.start) + "-" + std::to_string(b.end));
  }
  const std::size_t splits = ExpectPlanThenSplits(order, plan);
  auto startOf = [&](std::int64_t n) {
    BlockRange b = BlockOf(n, size);
    std::string text = "bytes=" + std::to_string(b.start) + "-" + std::to_string(b.end);
    return std::find(order.begin(), order.end(), text) - order.begin();
  };
  // Blocks are handed out in order to at most three workers, so when block n + 3 is handed
  // out at most two others are in flight: at least n of the blocks before it were fetched
  // whole, and their requests reached the server first. (Which of the three in flight sends
  // first is the scheduler's business.)
  for (std::int64_t n = 1; n + 3 <= 12; ++n) {
    int earlier = 0;
    for (std::int64_t k = 1; k <= n + 2; ++k) earlier += startOf(k) < startOf(n + 3);
    EXPECT_GE(earlier, n) << n;
  }
  // The probe's, then one per worker; a connection whose range was split ends early and
  // is not reused.
  EXPECT_LE(server.ConnectionCount(), 1 + 3 + static_cast<int>(splits));
  EXPECT_EQ(lastDone.load(), static_cast<std::int64_t>(size));
}

// Closing the window stops the workers: the transfer ends soon, without a file.
TEST_F(InPlaceDownloadTest, ClosingTheWindowStopsTheWorkers) {
  test::TestServer server;
  BodySource file = BodySource::Pattern(8 << 20);
  server.Route("/slow.bin", [&](const Request& r) {
    Reply reply = FileReply(r, file);
    if (r.HasHeader("Range")) reply.bytesPerSecond = 64 << 10;
    return reply;
  });
  TestOptions o = Options();
  std::atomic<bool> closed{false};
  o.onBytes = [&](std::int64_t done, std::int64_t) {
    if (done > 100000 && !closed.exchange(true)) CloseWindow();
  };
  auto start = std::chrono::steady_clock::now();
  Run run = Download(1, server.Url("/slow.bin"), o);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.outcome->outcome, Outcome::Stopped);
  EXPECT_TRUE(Entries(Desktop()).empty());
}

}  // namespace
}  // namespace brisklet::download
