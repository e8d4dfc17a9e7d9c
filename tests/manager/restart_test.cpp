// A program downloading through the manager is killed with SIGKILL; a new manager lists the job
// paused from the history, and resumed it continues the killed program's bytes to the whole
// file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "download/make_job.h"
#include "manager/history.h"
#include "manager/job_manager.h"
#include "platform/http/http_transfer.h"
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

// Starts the runner with its stdout on a pipe; returns its pid, and the first line it printed
// (empty when none came within 10 s).
pid_t StartRunner(const std::vector<std::string>& args, std::string& line) {
  // The pipe is close-on-exec, so after execv the child keeps only the copy that dup2 placed on
  // stdout. Once the parent closes its write end, a read returns 0 when the runner exits.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    // argv[0] is the runner's own path, then HISTORY, ENGINE and URL, then the null pointer that
    // execv requires.
    std::vector<char*> argv{const_cast<char*>(MANAGER_RUNNER)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(MANAGER_RUNNER, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  line.clear();
  const auto end = std::chrono::steady_clock::now() + 10s;
  // Reads until a line break arrives or 10 s pass. Each poll waits at most 100 ms, so the deadline
  // is checked often. A read of 0 or less means the runner exited or failed, and it ends the wait
  // with whatever text came.
  while (std::chrono::steady_clock::now() < end && line.find('\n') == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[64];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, n);
  }
  ::close(out[0]);
  // Only a trailing line break is stripped, so a partial line without one is returned as it came.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return pid;
}

class RestartTest : public test::SandboxTest {
 protected:
  // Called before any JobManager or job is built here, as the runner does first thing.
  void SetUp() override { platform::http::GlobalInit(); }
  pool::WorkerPool pool_;
};

TEST_F(RestartTest, AJobOfAKilledProgramComesBackPausedAndContinues) {
  // 12 × 1048576 + 7 = 12582919 bytes. The size is odd, so no power-of-two piece size divides it
  // evenly.
  const std::int64_t size = 12 * (1 << 20) + 7;
  const BodySource file = BodySource::Pattern(size);
  std::string pattern(size, '\0');
  // The whole expected file is built once, so each engine's result can be compared byte for byte.
  file.at(0, pattern.data(), size);
  const std::string history = DefaultHistoryPath();
  // Both engines run the same scenario in turn. The history folder is wiped at the start of each
  // pass, so the restarted manager finds only that pass's job.
  for (download::Engine engine : {download::Engine::PartFiles, download::Engine::InPlace}) {
    // The engine's numeric value goes into the name, so each pass has its own route and file.
    const std::string name = "k" + std::to_string(static_cast<int>(engine)) + ".bin";
    SCOPED_TRACE(name);
    std::filesystem::remove_all(std::filesystem::path(history).parent_path());
    std::mutex mutex;
    // Shared with the server's handler under the mutex. While true, each reply is throttled to 256
    // KiB/s (262144 bytes/s), so the whole file would take about 48 s and the kill lands
    // mid-download.
    bool slow = true;
    test::TestServer server;
    server.Route("/" + name, [&](const Request& r) {
      Reply reply = FileReply(r, file, {.headers = {{"ETag", "\"v1\""}}});
      std::lock_guard lock(mutex);
      if (slow) reply.bytesPerSecond = 256 << 10;
      return reply;
    });
    std::string id;
    const pid_t pid = StartRunner(
        {history, std::to_string(static_cast<int>(engine)), server.Url("/" + name)}, id);
    ASSERT_GT(pid, 0);
    // The runner prints the id only after Add returns. An empty line here means it failed or
    // printed nothing within 10 s.
    ASSERT_EQ(id.size(), 16u) << id;
    const auto started = std::chrono::steady_clock::now();
    // Sums the body bytes the server sent over every request, ranged ones included.
    auto sent = [&] {
      std::int64_t n = 0;
      for (const Request& r : server.Requests()) n += r.bodyBytesSent;
      return n;
    };
    // Past a history write of the bytes (every 3 s) and well into the file.
    ASSERT_TRUE(WaitFor(
        [&] { return sent() > size / 4 && std::chrono::steady_clock::now() - started > 4s; },
        30000));
    ::kill(pid, SIGKILL);
    // waitpid reaps the runner, so it has certainly stopped before the history is read.
    // WIFSIGNALED confirms it died from the signal rather than exiting on its own, such as with
    // code 3 on a history problem.
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    {
      std::lock_guard lock(mutex);
      // From here on, replies are sent at full speed.
      slow = false;
    }

    ManagerOptions o;
    o.historyPath = history;
    o.tick = 20ms;
    JobManager m(
        [&](download::Engine e, download::JobSettings s) {
          return download::MakeJob(e, std::move(s), &pool_);
        },
        o);
    // The history written by the killed process must load without a problem report.
    ASSERT_TRUE(m.HistoryProblem().empty()) << m.HistoryProblem();
    const auto list = m.List();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, id);
    // A job that was running when its process died comes back Paused and is started only by
    // Resume.
    EXPECT_EQ(list[0].status, JobStatus::Paused);
    EXPECT_EQ(list[0].engine, engine);
    EXPECT_EQ(list[0].size, size);
    EXPECT_EQ(list[0].name, name);
    // A positive done shows that the history recorded progress from the killed run.
    EXPECT_GT(list[0].done, 0);
    // Requests made before resuming are left out when counting what the resumed job asked for.
    const std::size_t before = server.Requests().size();
    ASSERT_TRUE(m.Resume(id));
    ASSERT_TRUE(WaitFor(
        [&] {
          const JobStatus s = m.Get(id)->status;
          return s == JobStatus::Completed || s == JobStatus::Failed;
        },
        60000));
    const JobInfo done = *m.Get(id);
    ASSERT_EQ(done.status, JobStatus::Completed) << done.error;
    EXPECT_EQ(test::Sandbox::ReadFile(done.path), pattern);
    // The resumed job continued: it asked for less than the whole file.
    const std::int64_t covered =
        AskedBytes(server.Requests(), before, size,
                   [](const test::Request& r) { return r.Header("Range") == "bytes=0-0"; });
    // The resumed job must ask for less than seven eighths of the file. With size 12582919, size /
    // 8 is 1572864, so covered must stay below 11010055 bytes.
    EXPECT_LT(covered, size - size / 8);
  }
}

}  // namespace
}  // namespace brisklet::manager
