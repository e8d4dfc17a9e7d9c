// What both engines promise, written once and run for each (EngineContractTest/PartFiles,
// EngineContractTest/InPlace): the job is driven directly and observed by a recorder, so a
// failure names the engine. What only one engine does (its request lines, its piece counts,
// its file's name) is asserted under the parameter.
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "tests/download/engine_fixture.h"

namespace brisklet::download {
namespace {

using test::BodySource;
using test::FileReply;
using test::Reply;
using test::Request;

class EngineContractTest : public EngineTest, public ::testing::WithParamInterface<Engine> {
 protected:
  Engine engine() const { return GetParam(); }
  bool PartFiles() const { return GetParam() == Engine::PartFiles; }
  // Where the file lands: engine 0 takes the server's name, engine 1 "下载文件".
  std::filesystem::path Output(const std::string& serverName) const {
    return Desktop() / (PartFiles() ? serverName : std::string("下载文件"));
  }
};

std::int64_t RangeFirst(const std::string& range) { return std::stoll(range.substr(6)); }
std::int64_t RangeLast(const std::string& range, std::int64_t size) {
  const std::size_t dash = range.find('-');
  return dash + 1 < range.size() ? std::stoll(range.substr(dash + 1)) : size - 1;
}

// The first request for each piece of the first plan breaks, a different way for each piece:
// cut short (halfway or after 1,000 bytes), reset, an error status (with and without a body),
// a content-coded reply, a reply for another range. None of that is file data; each piece is
// fetched again, a cut one from where its bytes stop, never from its start again.
TEST_P(EngineContractTest, BrokenRepliesAreResumedOrFetchedAgain) {
  enum Kind { CutHalfway, CutAfter1000, Reset, Status503, Status500, Gzip, OtherRange, kKinds };
  const int threads = PartFiles() ? 8 : 3;
  const std::uint64_t size = PartFiles() ? 8 * 131073 + 10 : 8 * 1048576 + 77;
  const std::vector<std::string> plan = FirstPlanRanges(engine(), size, threads);
  ASSERT_GE(plan.size(), static_cast<std::size_t>(kKinds));
  // The piece of the first plan a request's first byte falls in.
  auto pieceOf = [&](std::int64_t first) {
    std::size_t i = 0;
    while (i + 1 < plan.size() && RangeFirst(plan[i + 1]) <= first) ++i;
    return i;
  };
  const BodySource file = BodySource::Pattern(size);
  std::mutex mutex;
  // By piece: a retry of its missing bytes is not faulted.
  std::map<std::size_t, int> seen;
  // The first bytes of the ranged requests, as they came.
  std::vector<std::int64_t> starts;
  struct Cut {
    std::size_t request;  // index in starts
    std::int64_t after;
  };
  std::vector<Cut> cuts;
  test::TestServer server;
  server.Route("/f.bin", [&](const Request& r) {
    const std::string range = r.Header("Range");
    Reply reply = FileReply(r, file);
    if (range.rfind("bytes=", 0) != 0 || range == "bytes=0-0") return reply;  // a probe
    const std::int64_t first = RangeFirst(range), last = RangeLast(range, size);
    const std::size_t piece = pieceOf(first);
    std::lock_guard lock(mutex);
    starts.push_back(first);
    if (seen[piece]++ > 0) return reply;
    switch (static_cast<Kind>(piece % kKinds)) {
      case CutHalfway:
        // Halfway through what was asked: the first request may be a piece split off.
        reply.cutAfter = (last - first + 1) / 2;
        cuts.push_back({starts.size() - 1, reply.cutAfter});
        break;
      case CutAfter1000:
        reply.cutAfter = 1000;
        break;
      case Reset:
        reply.cutAfter = 7, reply.reset = true;
        break;
      case Status503:
        reply = Reply{503};
        break;
      case Status500:
        reply = Reply{500};
        reply.body = "oops";
        break;
      case Gzip:
        reply.headers.push_back({"Content-Encoding", "gzip"});
        break;
      default:
        reply = FileReply(Request{r.method, r.target, r.path, r.version, {{"Range", "bytes=5-99"}}},
                          file);
    }
    return reply;
  });
  const JobEvents run = RunJob(engine(), server.Url("/f.bin"), Options(), threads);
  ASSERT_TRUE(run.outcome);
  // (a failed job says why; comparing a missing file with the pattern would take minutes)
  ASSERT_EQ(run.outcome->outcome, Outcome::Complete) << run.outcome->detail;
  EXPECT_TRUE(test::Sandbox::ReadFile(Output("f.bin")) == PatternOf(size));
  EXPECT_EQ(run.bytes, static_cast<std::int64_t>(size));

  // A cut piece asked only for what was missing: a later request starts where the cut reply
  // stopped (or where an idle worker split the piece before that), and none at its start again.
  std::lock_guard lock(mutex);
  ASSERT_FALSE(cuts.empty());
  for (const Cut& cut : cuts) {
    const std::int64_t from = starts[cut.request];
    bool resumed = false, again = false;
    std::string asked;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      asked += " " + std::to_string(starts[i]);
      if (i <= cut.request) continue;
      resumed |= starts[i] > from && starts[i] <= from + cut.after;
      again |= starts[i] == from;
    }
    EXPECT_TRUE(resumed) << "cut " << from << "+" << cut.after << "; starts asked:" << asked;
    EXPECT_FALSE(again) << "cut " << from << "+" << cut.after << "; starts asked:" << asked;
  }
}

// A piece that never gets its bytes (every reply that covers one byte of it breaks off right
// before that byte) ends the job Failed: nothing under the final name, no parts, and each
// retry asks only for what is missing.
TEST_P(EngineContractTest, APieceThatNeverArrivesFailsTheJob) {
  const std::uint64_t size = PartFiles() ? 3 * 131073 + 5 : 3 * 1048576;
  const std::int64_t never = PartFiles() ? 200000 : 1048576 + 10;  // in segment 2, block 2
  test::TestServer server;
  const auto covers = ServeWithAByteThatNeverArrives(server, "/g.bin", size, never);
  const JobEvents run = RunJob(engine(), server.Url("/g.bin"), Options());
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.outcome->outcome, Outcome::Failed);
  EXPECT_EQ(run.outcome->reason, FailReason::PieceGaveUp) << run.outcome->detail;
  EXPECT_FALSE(std::filesystem::exists(Output("g.bin")));
  EXPECT_TRUE(Entries(Desktop()).empty());
  EXPECT_TRUE(Entries(PartsRoot()).empty());
  if (PartFiles()) {
    int attempts = 0;
    for (const Request& r : server.Requests()) attempts += covers(r);
    EXPECT_EQ(attempts, Options().segmentAttempts);
    EXPECT_EQ(run.outcome->detail.rfind("segment 2 gave up", 0), 0u) << run.outcome->detail;
  }
}

// A server that ignores ranges or gives no length: the file comes over one more connection,
// streamed from its start (OnSingleConnection), and arrives whole. A missing file starts
// nothing after the probe.
TEST_P(EngineContractTest, AFileWithoutRangesOrLengthIsStreamedOverOneConnection) {
  struct Case {
    const char* path;
    std::uint64_t size;
    bool ignoreRanges, omitLength;
    // Requests the server sees (0: not asserted), by engine: engine 0 probes with a range and
    // sees at once that ranges are ignored; engine 1's probe is a plain GET, so it learns
    // that from its first block's reply.
    std::size_t requests[2];
  } cases[] = {
      {"/a.zip", 5 << 20, true, false, {2, 0}},
      {"/i.bin", 2 * 1048576 + 1, true, false, {2, 0}},
      {"/ns.bin", 1000, true, true, {2, 2}},
      {"/n.bin", 1000, false, true, {0, 2}},
  };
  test::TestServer server;
  for (const Case& c : cases) {
    test::FileOptions options;
    options.ignoreRanges = c.ignoreRanges;
    options.omitContentLength = c.omitLength;
    server.ServeFile(c.path, BodySource::Pattern(c.size), options);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::filesystem::remove_all(Desktop());
    server.ClearLog();
    const JobEvents run = RunJob(engine(), server.Url(c.path), Options());
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(run.outcome->outcome, Outcome::Complete) << run.outcome->detail;
    EXPECT_TRUE(test::Sandbox::ReadFile(run.outcome->path) == PatternOf(c.size));
    const std::vector<Request> log = server.Requests();
    ASSERT_FALSE(log.empty());
    if (const std::size_t n = c.requests[static_cast<int>(engine())]) {
      EXPECT_EQ(log.size(), n);
    }
    // Engine 0 takes the size from its probe's Content-Range: a reply without a length but
    // with ranges is fetched in pieces as usual.
    if (c.ignoreRanges || !PartFiles()) {
      EXPECT_TRUE(run.singleConnection);
      EXPECT_EQ(log.back().Header("Range"), "");  // the stream asks for the whole file
    }
    EXPECT_TRUE(Entries(PartsRoot()).empty());
  }

  server.Route("/missing", [](const Request&) { return Reply{404}; });
  server.ClearLog();
  const JobEvents missing = RunJob(engine(), server.Url("/missing"), Options());
  ASSERT_TRUE(missing.outcome);
  EXPECT_EQ(missing.outcome->outcome, Outcome::NoFileData);
  EXPECT_EQ(server.Requests().size(), 1u);  // the probe only
}

// Over HTTPS, through a 301 or a 302, the file arrives whole.
TEST_P(EngineContractTest, FollowsRedirectsOverHttps) {
  struct Case {
    int status;
    const char* from;
    const char* to;
    const char* name;  // engine 0's: the address's, not the redirect's
    std::uint64_t size;
  } cases[] = {{302, "/old/b.zip", "/real/b.zip", "b.zip", 300000},
               {301, "/old", "/real", "old", 1048577}};
  test::TestServer server({.tls = true});  // after the cases its handlers read
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    std::filesystem::remove_all(Desktop());
    server.ServeFile(c.to, BodySource::Pattern(c.size));
    server.Route(c.from, [&server, &c](const Request&) {
      Reply r{c.status};
      r.headers = {{"Location", server.Url(c.to)}};
      return r;
    });
    const JobEvents run = RunJob(engine(), server.Url(c.from), Options(), PartFiles() ? 4 : 2);
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(run.outcome->outcome, Outcome::Complete) << run.outcome->detail;
    EXPECT_EQ(run.outcome->path, Output(c.name).string());
    EXPECT_TRUE(test::Sandbox::ReadFile(Output(c.name)) == PatternOf(c.size));
  }
}

BRISKLET_OVER_BOTH_ENGINES(EngineContractTest);

}  // namespace
}  // namespace brisklet::download
