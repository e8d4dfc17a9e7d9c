// What only engine 0 does, its job against the test server: names from the server, the empty
// last segment, parts of an earlier job. What both engines do: engine_contract_test.cpp.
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

TEST_F(PartFileDownloadTest, NamesFromTheServerStayInsideTheDesktop) {
  test::TestServer server;
  test::FileOptions options;
  options.contentDisposition = "attachment; filename=\"../../%E6%8A%A5%E5%91%8A.pdf\"";
  server.ServeFile("/x", BodySource::Pattern(5000), options);
  const JobEvents run = RunJob(Engine::PartFiles, server.Url("/x"), Options());
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.outcome->outcome, Outcome::Complete);
  EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / "_.._报告.pdf"), PatternOf(5000));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Desktop()), {}), 1);
  EXPECT_FALSE(std::filesystem::exists(sandbox_.Home() / "报告.pdf"));
}

TEST_F(PartFileDownloadTest, AnAddressEndingInASlashGetsTheSafeName) {
  test::TestServer server;
  server.ServeFile("/dir/", BodySource::Pattern(100));
  const JobEvents run = RunJob(Engine::PartFiles, server.Url("/dir/"), Options());
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.outcome->outcome, Outcome::Complete);
  EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / "下载文件"), PatternOf(100));
}

// fileSize = 2 × (segmentSize + 1): the last range starts at the end of the file and the
// server answers 416; the file is complete without it, at once.
TEST_F(PartFileDownloadTest, TheEmptyLastSegmentCompletesAtOnce) {
  for (bool emptyBody : {false, true}) {
    SCOPED_TRACE(emptyBody ? "an empty body" : "416");
    test::TestServer server;
    const std::uint64_t size = 2 * 131073;
    test::FileOptions options;
    options.rangeNotSatisfiable = !emptyBody;
    server.ServeFile("/e.bin", BodySource::Pattern(size), options);
    TestOptions o = Options();
    o.segmentAttempts = 500;
    o.retryPauseMs = 100;
    auto start = std::chrono::steady_clock::now();
    const JobEvents run = RunJob(Engine::PartFiles, server.Url("/e.bin"), o);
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

// Parts of an interrupted job with the same name, beyond and within the new plan, are never
// merged into the new file.
TEST_F(PartFileDownloadTest, PartsOfAnEarlierJobAreNotMerged) {
  test::TestServer server;
  server.ServeFile("/p.bin", BodySource::Pattern(200000));
  std::filesystem::create_directories(PartsRoot() / "p.bin");
  test::Sandbox::WriteFile(PartsRoot() / "p.bin" / "3.ling", "stale");
  test::Sandbox::WriteFile(PartsRoot() / "p.bin" / "1.ling", std::string(131073, 'x'));
  const JobEvents run = RunJob(Engine::PartFiles, server.Url("/p.bin"), Options());
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.outcome->outcome, Outcome::Complete);
  EXPECT_EQ(test::Sandbox::ReadFile(Desktop() / "p.bin"), PatternOf(200000));
}

}  // namespace
}  // namespace brisklet::download
