// What only engine 1 does, its job against the test server: at most threadLimit connections,
// blocks handed out in order. What both engines do: engine_contract_test.cpp.
#include "download/in_place_download.h"

#include <atomic>
#include <mutex>

#include "download/block_plan.h"
#include "tests/download/engine_fixture.h"

namespace brisklet::download {
namespace {

using test::BodySource;
using test::FileReply;
using test::Request;

class InPlaceDownloadTest : public EngineTest {};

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
  const JobEvents run = RunJob(Engine::InPlace, server.Url("/o.bin"), o, 3);
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.outcome->outcome, Outcome::Complete);
  EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / "下载文件"), PatternOf(size));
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

}  // namespace
}  // namespace brisklet::download
