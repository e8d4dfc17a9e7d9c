// Both engines on a link where one connection is slow or stops sending: the work left is split
// among idle connections, a quiet connection is given up with its bytes kept, and the server
// sends each byte about once.
#include <algorithm>
#include <chrono>
#include <set>

#include "tests/download/engine_fixture.h"

namespace brisklet::download {
namespace {

using test::BodySource;
using test::FileReply;
using test::Reply;
using test::Request;

class UnevenLinkTest : public EngineTest {};

struct Interval {
  std::int64_t start, end;  // [start, end)
};

std::int64_t RangeStart(const std::string& header) {
  return std::stoll(header.substr(6, header.find('-') - 6));
}

// Bytes the server sent more than once: the sum of what each reply sent minus the bytes of
// the file they cover together; and whether together they cover [0, size).
std::pair<std::int64_t, bool> Overlap(std::vector<Interval> sent, std::int64_t size) {
  std::sort(sent.begin(), sent.end(),
            [](const Interval& a, const Interval& b) { return a.start < b.start; });
  std::int64_t total = 0, covered = 0, reach = 0;
  for (const Interval& i : sent) {
    total += i.end - i.start;
    if (i.end > reach) {
      if (i.start > reach) return {-1, false};  // a gap: bytes nobody sent
      covered += i.end - reach;
      reach = i.end;
    }
  }
  return {total - covered, reach >= size};
}

TEST_F(UnevenLinkTest, ASlowOrStuckRangeIsSplitOrGivenUpAndEveryByteArrivesOnce) {
  enum class Fault { Slow, Stuck };
  const std::int64_t size = 4 * 1048576;
  const int threads = 4;
  const std::int64_t stuckAfter = 65536;
  // Time the client may lag behind the server's writes when a range shrinks: what the server
  // wrote meanwhile is the in-flight tail, a quarter second at the fast rate.
  const std::int64_t fastRate = 1048576, slowRate = 131072, tail = fastRate / 4;
  struct Case {
    Engine engine;
    Fault fault;
  } cases[] = {{Engine::PartFiles, Fault::Slow},
               {Engine::InPlace, Fault::Slow},
               {Engine::PartFiles, Fault::Stuck},
               {Engine::InPlace, Fault::Stuck}};
  for (const Case& c : cases) {
    SCOPED_TRACE(EngineName(c.engine) + (c.fault == Fault::Slow ? " slow range" : " stuck range"));
    const std::vector<std::string> plan = FirstPlanRanges(c.engine, size, threads);
    const std::string faulty = plan[1];
    test::TestServer server;
    BodySource file = BodySource::Pattern(size);
    server.Route("/f.bin", [&](const Request& r) {
      Reply reply = FileReply(r, file);
      reply.bytesPerSecond = fastRate;
      if (r.Header("Range") == faulty && c.fault == Fault::Slow) reply.bytesPerSecond = slowRate;
      if (r.Header("Range") == faulty && c.fault == Fault::Stuck) {
        reply.stallAfter = stuckAfter;
        reply.stallMs = 120000;  // far past the receive time-out: only giving up ends it
      }
      return reply;
    });
    const auto began = std::chrono::steady_clock::now();
    const JobEvents run = RunJob(c.engine, server.Url("/f.bin"), Options(), threads);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(run.outcome);
    ASSERT_EQ(run.outcome->outcome, Outcome::Complete) << run.outcome->detail;
    EXPECT_EQ(test::Sandbox::ReadFile(run.outcome->path), PatternOf(size));

    std::vector<std::string> ranges;
    std::vector<Interval> sent;
    std::int64_t faultySent = -1;
    for (const Request& r : server.Requests()) {
      if (!r.HasHeader("Range") || r.Header("Range") == "bytes=0-0") continue;  // the probe
      ranges.push_back(r.Header("Range"));
      const std::int64_t start = RangeStart(r.Header("Range"));
      sent.push_back({start, start + r.bodyBytesSent});
      if (r.Header("Range") == faulty) faultySent = r.bodyBytesSent;
    }
    const std::size_t splits = ExpectPlanThenSplits(ranges, plan);
    const std::int64_t faultyStart = RangeStart(faulty);
    const std::int64_t faultyLength = RangeStart(plan[2]) - faultyStart;
    if (c.fault == Fault::Slow) {
      // The slow reply ended long before its range: other connections took most of it.
      EXPECT_LT(faultySent, faultyLength / 2);
    } else {
      // The stuck connection's bytes were kept: its rest was asked from where they end.
      EXPECT_EQ(faultySent, stuckAfter);
      // Noticed long before the 30 s receive time-out would have ended it (a bound loose
      // enough for a loaded machine; about 3 s here).
      EXPECT_LT(took, std::chrono::seconds(15));
      EXPECT_TRUE(std::any_of(ranges.begin(), ranges.end(), [&](const std::string& r) {
        return RangeStart(r) == faultyStart + stuckAfter;
      }));
    }
    auto [overlap, whole] = Overlap(sent, size);
    EXPECT_TRUE(whole) << "some bytes were never sent";
    EXPECT_LE(overlap, static_cast<std::int64_t>(splits) * tail) << splits << " splits";
  }
}

}  // namespace
}  // namespace brisklet::download
