#pragma once
// Runs an engine's job (RunJob) or its download window on the headless backend (Download)
// against the test server, in a sandbox whose desktop and cache folders are temporary, and
// records what the job reported and, for a window, what the window showed (the test is one
// more observer of the job). Engine tests use jobs; only the window tests open windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "download/block_plan.h"
#include "download/completion_clip.h"
#include "download/download_job.h"
#include "download/make_job.h"
#include "download/segment_plan.h"
#include "download/window_texts.h"
#include "download/windows/download_windows.h"
#include "platform/codepage.h"
#include "platform/http/http_transfer.h"
#include "platform/paths.h"
#include "platform/ui/headless_backend.h"
#include "pool/worker_pool.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_server.h"

namespace brisklet::download {

using test::PatternOf;

// An observer made of optional callbacks.
struct HookObserver : JobObserver {
  std::function<void(std::int64_t, const std::string&)> probed;
  std::function<void(std::int64_t, std::int64_t)> bytes;
  std::function<void(const JobResult&)> finished;
  void OnProbed(std::int64_t size, const std::string& name) override {
    if (probed) probed(size, name);
  }
  void OnBytes(std::int64_t done, std::int64_t total) override {
    if (bytes) bytes(done, total);
  }
  void OnFinished(const JobResult& r) override {
    if (finished) finished(r);
  }
};

// The Range headers a download sent: every range of the first plan exactly once, in no
// particular order, and every other one a split: it starts inside a planned range and ends
// where that range ends or where another range sent (a later split) starts. Returns how many
// splits there were.
inline std::size_t ExpectPlanThenSplits(const std::vector<std::string>& sent,
                                        const std::vector<std::string>& plan) {
  auto bounds = [](const std::string& range) {
    const std::size_t dash = range.find('-');
    return std::pair<std::int64_t, std::int64_t>{std::stoll(range.substr(6, dash - 6)),
                                                 std::stoll(range.substr(dash + 1))};
  };
  std::size_t splits = 0;
  for (const std::string& p : plan) EXPECT_EQ(std::count(sent.begin(), sent.end(), p), 1) << p;
  for (const std::string& r : sent) {
    if (std::find(plan.begin(), plan.end(), r) != plan.end()) continue;
    ++splits;
    const auto [start, end] = bounds(r);
    bool splitEnd = false;
    for (const std::string& other : sent) splitEnd = splitEnd || bounds(other).first == end + 1;
    bool inside = false;
    for (const std::string& p : plan) {
      const auto [pStart, pEnd] = bounds(p);
      inside =
          inside || (pStart < start && start <= pEnd && (end == pEnd || (splitEnd && end < pEnd)));
    }
    EXPECT_TRUE(inside) << r << " is no split of a planned range";
  }
  return splits;
}

// What a job told its observers, recorded for assertions once it has ended.
struct JobEvents {
  std::optional<JobResult> outcome;  // from OnFinished
  int finishedCalls = 0;
  bool probed = false;
  std::int64_t probedSize = -2;
  std::string probedName;                   // UTF-8, as OnProbed gives it
  std::int64_t bytes = -1;                  // the last OnBytes count
  std::int64_t piecesDone = 0, pieces = 0;  // the last OnPieceDone
  bool singleConnection = false;
};

// An observer that records every event of a job; `onBytes` also runs on each OnBytes.
class RecordingObserver : public JobObserver {
 public:
  std::function<void(std::int64_t done, std::int64_t total)> onBytes;

  void OnProbed(std::int64_t size, const std::string& name) override {
    std::lock_guard lock(mutex_);
    events_.probed = true;
    events_.probedSize = size;
    events_.probedName = name;
  }
  void OnBytes(std::int64_t done, std::int64_t total) override {
    {
      std::lock_guard lock(mutex_);
      events_.bytes = done;
    }
    if (onBytes) onBytes(done, total);
  }
  void OnPieceDone(std::int64_t done, std::int64_t count, std::int64_t) override {
    std::lock_guard lock(mutex_);
    events_.piecesDone = done;
    events_.pieces = count;
  }
  void OnSingleConnection() override {
    std::lock_guard lock(mutex_);
    events_.singleConnection = true;
  }
  void OnFinished(const JobResult& result) override {
    std::lock_guard lock(mutex_);
    events_.outcome = result;
    events_.finishedCalls += 1;
  }
  JobEvents Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  JobEvents events_;
};

// "PartFiles" or "InPlace": the name a parameterised test over the engines carries.
inline std::string EngineName(Engine engine) {
  return engine == Engine::PartFiles ? "PartFiles" : "InPlace";
}

// Instantiates a suite parameterised over the engines: Engines/<Suite>.<Case>/<EngineName>.
#define BRISKLET_OVER_BOTH_ENGINES(Suite)                                    \
  INSTANTIATE_TEST_SUITE_P(                                                  \
      Engines, Suite, ::testing::Values(Engine::PartFiles, Engine::InPlace), \
      [](const ::testing::TestParamInfo<Engine>& info) { return EngineName(info.param); })

// The Range headers of an engine's first plan for a file: engine 0's segments, engine 1's
// blocks, in order.
inline std::vector<std::string> FirstPlanRanges(Engine engine, std::int64_t size, int threads) {
  std::vector<std::string> plan;
  auto add = [&](std::int64_t start, std::int64_t end) {
    plan.push_back("bytes=" + std::to_string(start) + "-" + std::to_string(end));
  };
  if (engine == Engine::PartFiles) {
    for (const SegmentTask& t : PlanSegments(size, PlanSegmentSize(size, threads)))
      add(t.start, t.end);
  } else {
    for (std::int64_t n = 1; n <= BlockCount(size); ++n)
      add(BlockOf(n, size).start, BlockOf(n, size).end);
  }
  return plan;
}

// Serves `path` as a pattern file of `size` bytes whose byte `never` never arrives: every
// ranged reply that covers it breaks off right before it. Returns whether a request covers it.
inline std::function<bool(const test::Request&)> ServeWithAByteThatNeverArrives(
    test::TestServer& server, const std::string& path, std::uint64_t size, std::int64_t never) {
  auto covers = [size, never](const test::Request& r) {
    const std::string range = r.Header("Range");
    const std::size_t dash = range.find('-');
    if (range.rfind("bytes=", 0) != 0 || dash == std::string::npos) return false;
    const std::int64_t last = dash + 1 < range.size() ? std::stoll(range.substr(dash + 1))
                                                      : static_cast<std::int64_t>(size) - 1;
    return std::stoll(range.substr(6, dash - 6)) <= never && last >= never;
  };
  server.Route(path,
               [covers, never, file = test::BodySource::Pattern(size)](const test::Request& r) {
                 test::Reply reply = test::FileReply(r, file);
                 if (covers(r)) reply.cutAfter = never - std::stoll(r.Header("Range").substr(6));
                 return reply;
               });
  return covers;
}

class EngineTest : public test::SandboxTest {
 protected:
  // What a test sets for one run.
  struct TestOptions {
    std::string saveFolder;   // ends in "/"; empty: the desktop
    std::string cacheFolder;  // ends in "/"; empty: the cache folder
    int segmentAttempts = 6;
    int blockAttempts = 6;
    int retryPauseMs = 5;
    int closeDelayMs = 0;
    std::function<void(std::int64_t done, std::int64_t total)> onBytes;  // any thread
  };
  struct Run {
    std::optional<JobResult> outcome;
    std::string name, size, progress;        // 标签EX1, 标签EX2, 标签EX3 at the end (UTF-8)
    std::vector<std::string> progressTexts;  // every distinct 标签EX3 text shown (UTF-8)
    int sounds = 0;
  };

  void SetUp() override {
    platform::http::GlobalInit();
    platform::InstallUiBackend(&backend_);
  }
  void TearDown() override { platform::InstallUiBackend(nullptr); }

  static constexpr Engine kEngines[] = {Engine::PartFiles, Engine::InPlace};

  TestOptions Options() const { return {}; }

  JobSettings SettingsOf(const std::string& url, const TestOptions& o, int threads) const {
    JobSettings s;
    s.url = platform::Utf8ToGbk(url);
    s.saveFolder = o.saveFolder.empty() ? platform::DesktopFolder() : o.saveFolder;
    s.cacheFolder = o.cacheFolder.empty() ? platform::CacheFolder() : o.cacheFolder;
    s.threads = threads;
    s.segmentAttempts = o.segmentAttempts;
    s.blockAttempts = o.blockAttempts;
    s.retryPauseMs = o.retryPauseMs;
    return s;
  }

  // Runs the engine's job to its end, without a window, recording what it reported.
  JobEvents RunJob(Engine engine, const std::string& url, const TestOptions& options,
                   int threads = 4) {
    auto job = MakeJob(engine, SettingsOf(url, options, threads), &pool_);
    auto recorder = std::make_shared<RecordingObserver>();
    recorder->onBytes = options.onBytes;
    job->AddObserver(recorder);
    job->Start();
    job->Wait();
    JobEvents events = recorder->Events();
    EXPECT_EQ(events.finishedCalls, 1);
    if (events.outcome) {
      EXPECT_EQ(job->Result().outcome, events.outcome->outcome);
    }
    return events;
  }

  // Opens the engine's window for the address, clicks 开始下载 and returns once it has closed
  // (a failed engine-1 window is closed as its user would). window_ is the window meanwhile.
  Run Download(int engine, const std::string& url, TestOptions options, int threads = 4) {
    Run run;
    std::mutex mutex;
    auto observer = std::make_shared<HookObserver>();
    observer->bytes = options.onBytes;
    observer->finished = [&](const JobResult& o) {
      {
        std::lock_guard lock(mutex);
        run.outcome = o;
      }
      if (o.outcome != Outcome::Complete && o.outcome != Outcome::Stopped)
        if (platform::Window* w = window_.load()) {
          // The window may close itself first and be gone when this runs (the queue
          // outlives the test), and a later window may have its address: only while this
          // run is under way is its window closed.
          const int run = RunsEnded().load();
          w->Post([w, run] {
            if (RunsEnded().load() == run) w->Destroy();
          });
        }
    };
    WindowServices services;
    services.pool = &pool_;
    services.playCompletionSound = [this] { backend_.PlayWave(CompletionClip()); };
    services.observers.push_back(observer);
    services.closeDelayMs = options.closeDelayMs;
    services.onStart = onStart_;
    auto window = MakeDownloadWindow(static_cast<Engine>(engine), SettingsOf(url, options, threads),
                                     std::move(services));
    window_ = window.get();
    window->AddListener([&, w = window.get()](std::string_view control, platform::Property p) {
      if (p != platform::Property::Text || control != Texts().progressLabel) return;
      std::string text = platform::GbkToUtf8(w->Text(control));
      std::lock_guard lock(mutex);
      if (run.progressTexts.empty() || run.progressTexts.back() != text)
        run.progressTexts.push_back(text);
    });
    backend_.OnShow([&](platform::Window& w) { w.FireClick(Texts().startButton); });
    int soundsBefore = backend_.SoundsPlayed();
    platform::OpenWindowModal(*window);
    run.name = platform::GbkToUtf8(window->Text(Texts().nameLabel));
    run.size = platform::GbkToUtf8(window->Text(Texts().sizeLabel));
    run.progress = platform::GbkToUtf8(window->Text(Texts().progressLabel));
    window.reset();  // waits for the job's threads
    window_ = nullptr;
    RunsEnded() += 1;
    run.sounds = backend_.SoundsPlayed() - soundsBefore;
    return run;
  }

  // Closes the window from its own thread, as its close button would.
  void CloseWindow() {
    platform::Window* w = window_.load();
    w->Post([w] { w->FireClick(Texts().closeButton); });
  }

  std::filesystem::path Desktop() const { return sandbox_.Desktop(); }
  std::filesystem::path PartsRoot() const {
    return sandbox_.CacheHome() / "brisklet" / "临时下载文件";
  }
  // Entries of a folder (none when it does not exist).
  static std::vector<std::string> Entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(folder, ec))
      names.push_back(e.path().filename().string());
    return names;
  }

  platform::HeadlessBackend backend_;
  pool::WorkerPool pool_;
  std::atomic<platform::Window*> window_{nullptr};
  static std::atomic<int>& RunsEnded() {  // Download calls ended, in the whole process
    static std::atomic<int> count{0};
    return count;
  }
  std::function<void(platform::Window&, const std::string&)> onStart_;
};

}  // namespace brisklet::download
