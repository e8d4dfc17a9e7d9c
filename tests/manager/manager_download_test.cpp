// Pause and resume of real downloads through the manager, against the test server on
// 127.0.0.1: whatever the job is doing when paused (its probe, fetching, splitting the last
// ranges, waiting out a refused connection), the run ends soon and the resumed job ends with
// the right bytes, fetching again only what was not kept.
#include <algorithm>
#include <filesystem>
#include <mutex>

#include "download/make_job.h"
#include "manager/job_manager.h"
#include "platform/http/http_transfer.h"
#include "platform/paths.h"
#include "pool/worker_pool.h"
#include "tests/manager/asked_bytes.h"
#include "tests/manager/fake_job.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_server.h"

namespace brisklet::manager {
namespace {

using namespace std::chrono_literals;
using test::BodySource;
using test::FileReply;
using test::Reply;
using test::Request;

// Hears how each run of a job ended.
struct RunLog : download::JobObserver {
  std::mutex mutex;
  std::vector<download::JobResult> results;
  void OnFinished(const download::JobResult& r) override {
    std::lock_guard lock(mutex);
    results.push_back(r);
  }
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return results.size();
  }
};

class ManagerDownloadTest : public test::SandboxTest {
 protected:
  void SetUp() override { platform::http::GlobalInit(); }

  std::unique_ptr<JobManager> Make() {
    ManagerOptions o;
    o.tick = 20ms;
    return std::make_unique<JobManager>(
        [this](download::Engine engine, download::JobSettings s) {
          auto job = download::MakeJob(engine, std::move(s), &pool_);
          job->AddObserver(runs_);
          return job;
        },
        o);
  }
  static download::JobSettings Settings(const std::string& url) {
    download::JobSettings s;
    s.url = url;  // ASCII: the same in GBK
    s.saveFolder = platform::DesktopFolder();
    s.cacheFolder = platform::CacheFolder();
    s.threads = 4;
    s.segmentAttempts = 6;
    s.blockAttempts = 6;
    s.retryPauseMs = 5;
    s.nameFromServer = true;
    return s;
  }

  pool::WorkerPool pool_;
  std::shared_ptr<RunLog> runs_ = std::make_shared<RunLog>();
};

static bool IsProbe(const Request& r) {
  return r.Header("Range").empty() || r.Header("Range") == "bytes=0-0";
}

TEST_F(ManagerDownloadTest, PauseAndResumeEndWithTheRightBytes) {
  const std::int64_t size = 4 * (1 << 20) + 123;
  const BodySource file = BodySource::Pattern(size);
  std::string pattern(size, '\0');
  file.at(0, pattern.data(), size);
  enum class When { Fetching, Splitting, Probing, Refused };
  struct Case {
    const char* what;
    When when;
  } cases[] = {{"fetching", When::Fetching},
               {"splitting", When::Splitting},
               {"probing", When::Probing},
               {"waiting for a refused connection", When::Refused}};
  for (const Case& c : cases) {
    for (download::Engine engine : {download::Engine::PartFiles, download::Engine::InPlace}) {
      const std::string name = std::string("f") + std::to_string(static_cast<int>(c.when)) + "-" +
                               std::to_string(static_cast<int>(engine)) + ".bin";
      SCOPED_TRACE(std::string(c.what) + ", " + name);
      test::TestServer::Options so;
      if (c.when == When::Refused) {
        so.requestLimit = 2;
        so.refusalRetryAfter = "1";
      }
      test::TestServer server(so);
      std::mutex mutex;
      int probes = 0;
      bool paused = false;
      server.Route("/" + name, [&](const Request& r) {
        Reply reply = FileReply(r, file, {.headers = {{"ETag", "\"v1\""}}});
        std::lock_guard lock(mutex);
        if (IsProbe(r)) {
          if (c.when == When::Probing && probes++ == 0) reply.stallMs = 60000;
          return reply;
        }
        if (paused) return reply;  // the resumed run goes at full speed
        switch (c.when) {
          case When::Splitting:  // one slow range: the others end and split it
            reply.bytesPerSecond =
                r.Header("Range").rfind("bytes=0-", 0) == 0 ? 256 << 10 : 16 << 20;
            break;
          default:
            reply.bytesPerSecond = 512 << 10;
        }
        return reply;
      });
      runs_->results.clear();
      auto m = Make();
      const std::string id = m->Add(Settings(server.Url("/" + name)), engine);
      // Wait for the moment to pause.
      ASSERT_TRUE(WaitFor(
          [&] {
            switch (c.when) {
              case When::Fetching:
                return m->Get(id)->done >= size / 3;
              case When::Splitting:
                return m->Get(id)->done >= size * 3 / 4;
              case When::Probing:
                return server.Requests().size() >= 1;
              case When::Refused:
                for (const Request& r : server.Requests())
                  if (r.refused) return true;
                return false;
            }
            return false;
          },
          20000));
      EXPECT_TRUE(m->Pause(id));
      const auto pausedAt = std::chrono::steady_clock::now();
      ASSERT_TRUE(WaitFor([&] { return runs_->Count() == 1; }, 10000));
      EXPECT_LT(std::chrono::steady_clock::now() - pausedAt, 2s);
      EXPECT_EQ(runs_->results[0].outcome, download::Outcome::Stopped) << runs_->results[0].detail;
      ASSERT_TRUE(WaitFor([&] { return m->Get(id)->done == runs_->results[0].kept; }));
      EXPECT_EQ(m->Get(id)->status, JobStatus::Paused);
      const std::int64_t kept = runs_->results[0].kept;
      if (c.when == When::Fetching || c.when == When::Splitting) {
        EXPECT_GT(kept, 0);
      }
      {
        std::lock_guard lock(mutex);
        paused = true;
      }
      // The server counts a reply cut by the pause until its sending thread notices: give it
      // that moment, or the resumed run's probe is turned away (see docs/manager.md).
      if (c.when == When::Refused) std::this_thread::sleep_for(500ms);
      const std::size_t before = server.Requests().size();
      ASSERT_TRUE(m->Resume(id));
      ASSERT_TRUE(WaitFor(
          [&] {
            const JobStatus s = m->Get(id)->status;
            return s == JobStatus::Completed || s == JobStatus::Failed;
          },
          30000));
      if (m->Get(id)->status != JobStatus::Completed) {
        for (const Request& r : server.Requests())
          ADD_FAILURE() << r.connection << " " << r.Header("Range") << (r.refused ? " refused" : "")
                        << " sent " << r.bodyBytesSent;
      }
      ASSERT_EQ(m->Get(id)->status, JobStatus::Completed) << m->Get(id)->error;
      const JobInfo done = *m->Get(id);
      EXPECT_EQ(done.size, size);
      EXPECT_EQ(done.done, size);
      EXPECT_EQ(done.path, (std::filesystem::path(platform::DesktopFolder()) / name).string());
      EXPECT_EQ(test::Sandbox::ReadFile(done.path), pattern);
      // The resumed run asked for no byte that was kept: the ranges it asked cover at most
      // what was not.
      const std::int64_t covered =
          AskedBytes(server.Requests(), before, size,
                     [](const test::Request& r) { return IsProbe(r) || r.refused; });
      EXPECT_LE(covered, size - kept) << "kept " << kept;
    }
  }
}

}  // namespace
}  // namespace brisklet::manager
