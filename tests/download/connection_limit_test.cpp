// Both engines against a server that limits how many requests of a client it answers at once
// and turns the rest away with 503 or 429: the job settles on what the server accepts instead
// of hammering it or giving up.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "download/download_job.h"
#include "tests/download/engine_fixture.h"

namespace brisklet::download {
namespace {

using test::BodySource;
using test::FileReply;
using test::Reply;
using test::Request;
using test::TestServer;
using namespace std::chrono_literals;

class ConnectionLimitTest : public EngineTest {
 protected:
  std::unique_ptr<DownloadJob> Job(Engine engine, const std::string& url, int threads,
                                   TestOptions o = {}) {
    JobSettings settings = SettingsOf(url, o, threads);
    settings.nameFromServer = true;
    return MakeJob(engine, std::move(settings), &pool_);
  }
  static JobResult RunToEnd(DownloadJob& job) {
    job.Start();
    job.Wait();
    return job.Result();
  }
  static int Refused(const TestServer& server) {
    int n = 0;
    for (const Request& r : server.Requests()) n += r.refused ? 1 : 0;
    return n;
  }
};

// 32 connections against a limit of 4: the whole file, every byte in place, with at most two
// refusals per connection the job could have opened.
TEST_F(ConnectionLimitTest, ThirtyTwoConnectionsSettleOnTheFourTheServerAccepts) {
  // 34 blocks of engine 1 (so all 32 of its connections start), 32 segments of engine 0.
  const std::uint64_t size = 33 * (1 << 20) + 4321;
  for (Engine engine : kEngines) {
    SCOPED_TRACE(EngineName(engine));
    TestServer server({.requestLimit = 4, .refusalStatus = 503});
    server.Route("/big.bin", [source = BodySource::Pattern(size)](const Request& r) {
      Reply reply = FileReply(r, source);
      reply.bytesPerSecond = 16 << 20;  // pieces overlap, as on a real link
      return reply;
    });
    const JobResult result = RunToEnd(*Job(engine, server.Url("/big.bin"), 32));
    ASSERT_EQ(result.outcome, Outcome::Complete) << result.detail;
    EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / "big.bin"), PatternOf(size));
    const int refused = Refused(server);
    EXPECT_GT(refused, 0);  // the limit was met
    EXPECT_LE(refused, 64);
    std::filesystem::remove(Desktop() / "big.bin");
  }
}

// 429 with "Retry-After: 1": no refused range is asked again within the second the server
// asked for, and the file arrives whole.
TEST_F(ConnectionLimitTest, RetryAfterIsWaitedOut) {
  const std::uint64_t size = 4 * (1 << 20) + 17;
  for (Engine engine : kEngines) {
    SCOPED_TRACE(EngineName(engine));
    TestServer server({.requestLimit = 2, .refusalStatus = 429, .refusalRetryAfter = "1"});
    server.Route("/f.bin", [source = BodySource::Pattern(size)](const Request& r) {
      Reply reply = FileReply(r, source);
      reply.bytesPerSecond = 8 << 20;  // still delivering when the refusals come back
      return reply;
    });
    const JobResult result = RunToEnd(*Job(engine, server.Url("/f.bin"), 4));
    ASSERT_EQ(result.outcome, Outcome::Complete) << result.detail;
    EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / "f.bin"), PatternOf(size));

    const std::vector<Request> log = server.Requests();
    int refusals = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (!log[i].refused) continue;
      refusals += 1;
      const std::string range = log[i].Header("Range");
      for (std::size_t j = i + 1; j < log.size(); ++j) {
        if (log[j].Header("Range") != range) continue;
        EXPECT_GE(log[j].received - log[i].received, 1s) << range;
        break;
      }
    }
    EXPECT_GT(refusals, 0);
    EXPECT_LE(refusals, 8);
    std::filesystem::remove(Desktop() / "f.bin");
  }
}

// A server that refuses every range is no server at its limit: the job gives up by its retry
// rule, says so with the status, and asks no more than that rule allows.
TEST_F(ConnectionLimitTest, AServerThatRefusesEverythingStillFails) {
  for (Engine engine : kEngines) {
    SCOPED_TRACE(EngineName(engine));
    TestServer server;
    const BodySource source = BodySource::Pattern(4 * (1 << 20));
    server.Route("/no.bin", [source](const Request& r) {
      const std::string range = r.Header("Range");
      if (range.empty() || range == "bytes=0-0") return FileReply(r, source);  // the probe
      Reply busy;
      busy.status = 503;
      return busy;
    });
    TestOptions o;
    o.segmentAttempts = o.blockAttempts = 3;
    const JobResult result = RunToEnd(*Job(engine, server.Url("/no.bin"), 4, o));
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_NE(result.detail.find("HTTP 503 Service Unavailable"), std::string::npos)
        << result.detail;
    EXPECT_LE(server.Requests().size(), 1u + 4 * 3);
  }
}

// A worker waiting for a slot ends as soon as the job is stopped, and asks nothing meanwhile.
TEST_F(ConnectionLimitTest, StopEndsAWorkerWaitingForASlot) {
  for (Engine engine : kEngines) {
    SCOPED_TRACE(EngineName(engine));
    TestServer server({.requestLimit = 1});
    server.Route("/slow.bin", [source = BodySource::Pattern(4 * (1 << 20))](const Request& r) {
      Reply reply = FileReply(r, source);
      if (r.Header("Range").empty() || r.Header("Range") == "bytes=0-0") return reply;  // probe
      reply.bytesPerSecond = 64 << 10;  // holds the server's only slot for a minute
      return reply;
    });
    auto job = Job(engine, server.Url("/slow.bin"), 4);
    job->Start();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (Refused(server) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    ASSERT_GT(Refused(server), 0);
    std::this_thread::sleep_for(300ms);  // the other workers are waiting now, not retrying
    const std::size_t asked = server.Requests().size();
    EXPECT_LE(Refused(server), 2 * 4);  // at most two per connection
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.Requests().size(), asked);
    const auto start = std::chrono::steady_clock::now();
    job->Stop();
    job->Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(job->Result().outcome, Outcome::Stopped) << job->Result().detail;
    EXPECT_EQ(server.Requests().size(), asked);
  }
}

}  // namespace
}  // namespace brisklet::download
