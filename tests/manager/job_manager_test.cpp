// The manager's state table on scripted jobs: every transition, the queue and its limit, and
// the thread rules (observers calling back, operations from many threads at once).
#include "manager/job_manager.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "tests/manager/fake_job.h"
#include "tests/support/sandbox.h"

namespace brisklet::manager {
namespace {

using download::JobResult;
using download::Outcome;

class JobManagerTest : public test::SandboxTest {
 protected:
  std::unique_ptr<JobManager> Make(int maxRunning = 3) {
    ManagerOptions o;
    o.maxRunning = maxRunning;
    o.tick = std::chrono::milliseconds(20);
    auto m = std::make_unique<JobManager>(jobs_.Factory(), o);
    m->AddObserver(recorder_);
    return m;
  }
  static download::JobSettings Settings(const std::string& url) {
    download::JobSettings s;
    s.url = url;
    s.saveFolder = "/nonexistent/";
    return s;
  }
  JobStatus StatusOf(JobManager& m, const std::string& id) { return m.Get(id)->status; }
  bool WaitStatus(JobManager& m, const std::string& id, JobStatus s) {
    return WaitFor([&] { return m.Get(id) && m.Get(id)->status == s; });
  }
  // The recorder heard `s` last for the job (observers are told on the manager's thread).
  bool WaitHeard(const std::string& id, JobStatus s) {
    return WaitFor([&] {
      auto st = recorder_->States(id);
      return !st.empty() && st.back() == s;
    });
  }

  FakeJobs jobs_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

using enum JobStatus;

TEST_F(JobManagerTest, AJobGoesQueuedRunningCompleted) {
  auto m = Make();
  auto script = jobs_.Script("a");
  script->bytes = 300;
  const std::string id = m->Add(Settings("a"), download::Engine::InPlace);
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return m->Get(id)->done == 300; }));
  JobInfo running = *m->Get(id);
  EXPECT_EQ(running.status, Running);
  EXPECT_EQ(running.size, 1000);
  EXPECT_EQ(running.name, "file.bin");
  EXPECT_EQ(running.engine, download::Engine::InPlace);
  EXPECT_GT(running.added, 0);
  EXPECT_EQ(running.finished, 0);
  script->Complete("/somewhere/file.bin");
  ASSERT_TRUE(WaitHeard(id, Completed));
  EXPECT_EQ(recorder_->States(id), (std::vector<JobStatus>{Queued, Running, Completed}));
  JobInfo done = *m->Get(id);
  EXPECT_EQ(done.path, "/somewhere/file.bin");
  EXPECT_EQ(done.done, 1000);
  EXPECT_EQ(done.speed, 0);
  EXPECT_GE(done.finished, done.added);
  EXPECT_EQ(script->Made(), 1);
}

TEST_F(JobManagerTest, PauseKeepsTheBytesAndResumeRunsANewJobOfTheSameSettings) {
  auto m = Make();
  auto script = jobs_.Script("a");
  script->bytes = 400;
  auto ends = std::make_shared<EndCounter>();
  const std::string id = m->Add(Settings("a"), download::Engine::PartFiles, false, {ends});
  ASSERT_TRUE(WaitFor([&] { return script->Running() == 1; }));
  EXPECT_TRUE(m->Pause(id));
  EXPECT_EQ(StatusOf(*m, id), Paused);  // at once, while the job still stops
  ASSERT_TRUE(WaitFor([&] { return ends->ends == 1; }));
  ASSERT_TRUE(WaitHeard(id, Paused));
  ASSERT_TRUE(WaitFor([&] { return m->Get(id)->done == 400; }));  // what the job kept
  EXPECT_FALSE(m->Pause(id));
  EXPECT_TRUE(m->Resume(id));
  ASSERT_TRUE(WaitFor([&] { return script->Running() == 1; }));
  EXPECT_EQ(script->Made(), 2);
  EXPECT_EQ(StatusOf(*m, id), Running);
  script->Complete("/x/file.bin");
  ASSERT_TRUE(WaitHeard(id, Completed));
  EXPECT_EQ(recorder_->States(id),
            (std::vector<JobStatus>{Queued, Running, Paused, Queued, Running, Completed}));
}

// A run that completes although a pause came at the same moment leaves the job completed:
// the state says what happened to the file.
TEST_F(JobManagerTest, ACompletionRacingAPauseLeavesTheJobCompleted) {
  auto m = Make();
  for (int i = 0; i < 20; ++i) {
    const std::string url = "r" + std::to_string(i);
    auto script = jobs_.Script(url);
    const std::string id = m->Add(Settings(url), {});
    ASSERT_TRUE(WaitFor([&] { return script->Running() == 1; }));
    script->Complete("/x/" + url);
    m->Pause(id);
    ASSERT_TRUE(WaitStatus(*m, id, Completed)) << i;
    EXPECT_EQ(m->Get(id)->path, "/x/" + url);
  }
}

// A job resumed while its stopped run still ends waits for it: two runs of one download never
// hold its state at once.
TEST_F(JobManagerTest, AResumeWaitsUntilTheStoppedRunHasEnded) {
  auto m = Make();
  auto script = jobs_.Script("a");
  script->stopDelayMs = 300;
  const std::string id = m->Add(Settings("a"), download::Engine::PartFiles);
  ASSERT_TRUE(WaitFor([&] { return script->Running() == 1; }));
  EXPECT_TRUE(m->Pause(id));
  EXPECT_TRUE(m->Resume(id));
  EXPECT_EQ(StatusOf(*m, id), Queued);
  ASSERT_TRUE(WaitFor([&] { return script->Made() == 2 && script->Running() == 1; }));
  EXPECT_EQ(script->mostAtOnce, 1);
  EXPECT_EQ(StatusOf(*m, id), Running);
}

TEST_F(JobManagerTest, TheQueueRunsAtMostTheLimitInTheOrderAdded) {
  auto m = Make(2);
  std::vector<std::string> ids;
  for (const char* url : {"a", "b", "c", "d"}) ids.push_back(m->Add(Settings(url), {}));
  ASSERT_TRUE(WaitFor([&] { return jobs_.Script("b")->Running() == 1; }));
  EXPECT_EQ(StatusOf(*m, ids[0]), Running);
  EXPECT_EQ(StatusOf(*m, ids[1]), Running);
  EXPECT_EQ(StatusOf(*m, ids[2]), Queued);
  EXPECT_EQ(StatusOf(*m, ids[3]), Queued);
  EXPECT_EQ(jobs_.Script("c")->Made(), 0);

  // A queued job paused is skipped; a finished one makes room for the next.
  EXPECT_TRUE(m->Pause(ids[2]));
  jobs_.Script("a")->Complete("/x/a");
  ASSERT_TRUE(WaitStatus(*m, ids[3], Running));
  EXPECT_EQ(StatusOf(*m, ids[2]), Paused);
  EXPECT_EQ(jobs_.Script("c")->Made(), 0);

  // Raising the limit starts what waits; lowering it lets running jobs end and holds the rest.
  EXPECT_TRUE(m->Resume(ids[2]));
  EXPECT_EQ(StatusOf(*m, ids[2]), Queued);
  m->SetMaxRunning(3);
  EXPECT_EQ(m->MaxRunning(), 3);
  ASSERT_TRUE(WaitStatus(*m, ids[2], Running));
  m->SetMaxRunning(1);
  const std::string e = m->Add(Settings("e"), {});
  for (const char* url : {"b", "c"}) jobs_.Script(url)->Complete(std::string("/x/") + url);
  ASSERT_TRUE(WaitStatus(*m, ids[2], Completed));
  EXPECT_EQ(StatusOf(*m, ids[3]), Running);
  EXPECT_EQ(StatusOf(*m, e), Queued);
  jobs_.Script("d")->Complete("/x/d");
  ASSERT_TRUE(WaitStatus(*m, e, Running));
}

TEST_F(JobManagerTest, AFailedJobKeepsItsErrorAndMayBeTriedAgain) {
  auto m = Make();
  auto script = jobs_.Script("a");
  const std::string id = m->Add(Settings("a"), {});
  ASSERT_TRUE(WaitFor([&] { return script->Running() == 1; }));
  JobResult failed;
  failed.outcome = Outcome::Failed;
  failed.reason = download::FailReason::PieceGaveUp;
  failed.detail = "HTTP 503 Service Unavailable";
  script->Finish(failed);
  ASSERT_TRUE(WaitHeard(id, Failed));
  EXPECT_EQ(m->Get(id)->error, "HTTP 503 Service Unavailable");
  EXPECT_GT(m->Get(id)->finished, 0);
  EXPECT_FALSE(m->Pause(id));
  EXPECT_TRUE(m->Resume(id));
  EXPECT_TRUE(m->Get(id)->error.empty());
  ASSERT_TRUE(WaitFor([&] { return script->Made() == 2 && script->Running() == 1; }));
  // A probe without a size is a failure too, with a text of its own.
  JobResult none;
  none.outcome = Outcome::NoFileData;
  script->Finish(none);
  ASSERT_TRUE(WaitStatus(*m, id, Failed));
  EXPECT_FALSE(m->Get(id)->error.empty());
}

TEST_F(JobManagerTest, ARemovedJobStaysRemovedAndItsFileGoesOnlyWhenAsked) {
  auto m = Make();
  const auto folder = sandbox_.Root() / "save";
  std::filesystem::create_directories(folder);
  struct Case {
    const char* url;
    bool deleteFile;
    std::int64_t writtenSize;  // of the file on disk
    bool gone;
  } cases[] = {{"keep", false, 1000, false},
               {"delete", true, 1000, true},
               // A file no longer the one the job wrote (another size) is left alone.
               {"changed", true, 999, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string path = (folder / c.url).string();
    test::Sandbox::WriteFile(path, std::string(c.writtenSize, 'x'));
    test::Sandbox::WriteFile(path + ".other", "neighbour");
    const std::string id = m->Add(Settings(c.url), {});
    ASSERT_TRUE(WaitFor([&] { return jobs_.Script(c.url)->Running() == 1; }));
    jobs_.Script(c.url)->Complete(path);
    ASSERT_TRUE(WaitStatus(*m, id, Completed));
    EXPECT_TRUE(m->Remove(id, c.deleteFile));
    EXPECT_EQ(StatusOf(*m, id), Removed);
    EXPECT_EQ(std::filesystem::exists(path), !c.gone);
    EXPECT_EQ(test::Sandbox::ReadFile(path + ".other"), "neighbour");
    EXPECT_FALSE(m->Remove(id, true));
  }
  // A running job removed is stopped and stays removed when its run ends.
  auto script = jobs_.Script("run");
  auto ends = std::make_shared<EndCounter>();
  const std::string id = m->Add(Settings("run"), {}, false, {ends});
  ASSERT_TRUE(WaitFor([&] { return script->Running() == 1; }));
  EXPECT_TRUE(m->Remove(id, true));
  ASSERT_TRUE(WaitFor([&] { return ends->ends == 1; }));
  ASSERT_TRUE(WaitHeard(id, Removed));
  EXPECT_EQ(StatusOf(*m, id), Removed);
  EXPECT_FALSE(m->Resume(id));
  // A queued job removed never runs.
  auto m1 = Make(1);
  m1->Add(Settings("busy"), {});
  const std::string queued = m1->Add(Settings("never"), {});
  EXPECT_TRUE(m1->Remove(queued, false));
  jobs_.Script("busy")->Complete("/x/busy");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(jobs_.Script("never")->Made(), 0);
}

// Operations that do not apply to a state are refused and change nothing.
TEST_F(JobManagerTest, OperationsThatDoNotApplyAreRefused) {
  auto m = Make(1);
  const std::string running = m->Add(Settings("a"), {});
  const std::string queued = m->Add(Settings("b"), {});
  const std::string paused = m->Add(Settings("c"), {}, /*paused=*/true);
  ASSERT_TRUE(WaitStatus(*m, running, Running));
  EXPECT_EQ(StatusOf(*m, paused), Paused);
  EXPECT_EQ(jobs_.Script("c")->Made(), 0);
  EXPECT_FALSE(m->Resume(running));
  EXPECT_FALSE(m->Resume(queued));
  EXPECT_FALSE(m->Pause(paused));
  EXPECT_FALSE(m->Forget(running));
  EXPECT_FALSE(m->Forget(paused));
  EXPECT_FALSE(m->Pause("0123456789abcdef"));
  EXPECT_FALSE(m->Resume("nope"));
  EXPECT_FALSE(m->Remove("nope", true));
  EXPECT_FALSE(m->Get("nope"));
  EXPECT_EQ(StatusOf(*m, running), Running);
  EXPECT_EQ(StatusOf(*m, queued), Queued);
  EXPECT_EQ(StatusOf(*m, paused), Paused);
}

TEST_F(JobManagerTest, PauseAllResumeAllAndClearFinished) {
  auto m = Make(2);
  std::vector<std::string> ids;
  for (const char* url : {"a", "b", "c", "d", "e"}) ids.push_back(m->Add(Settings(url), {}));
  ASSERT_TRUE(WaitStatus(*m, ids[1], Running));
  m->PauseAll();
  for (const auto& id : ids) EXPECT_EQ(StatusOf(*m, id), Paused);
  ASSERT_TRUE(
      WaitFor([&] { return jobs_.Script("a")->Running() + jobs_.Script("b")->Running() == 0; }));
  m->ResumeAll();
  ASSERT_TRUE(WaitStatus(*m, ids[0], Running));
  ASSERT_TRUE(WaitStatus(*m, ids[1], Running));
  EXPECT_EQ(StatusOf(*m, ids[2]), Queued);
  jobs_.Script("a")->Complete("/x/a");
  ASSERT_TRUE(WaitStatus(*m, ids[0], Completed));
  ASSERT_TRUE(WaitStatus(*m, ids[2], Running));
  JobResult failed;
  failed.outcome = Outcome::Failed;
  jobs_.Script("b")->Finish(failed);
  ASSERT_TRUE(WaitStatus(*m, ids[1], Failed));
  EXPECT_TRUE(m->Remove(ids[4], false));
  m->ClearFinished();
  std::vector<std::string> left;
  for (const JobInfo& j : m->List()) left.push_back(j.id);
  EXPECT_EQ(left, (std::vector<std::string>{ids[2], ids[3]}));
  ASSERT_TRUE(WaitFor([&] { return recorder_->Removed().size() == 3; }));
  auto removed = recorder_->Removed();
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> expected{ids[0], ids[1], ids[4]};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
}

// Observers are called with no lock of the manager held: one that calls back (lists, pauses,
// adds) does not deadlock, and hears the changes in their order.
TEST_F(JobManagerTest, AnObserverMayCallTheManagerBack) {
  JobManager* manager = nullptr;
  std::atomic<int> added{0};
  recorder_->onChanged = [&](const JobInfo& job) {
    (void)manager->List();
    if (job.status == Running && job.settings.url == "a") manager->Pause(job.id);
    if (job.status == Paused && job.settings.url == "a" && added++ == 0)
      manager->Add(Settings("b"), {});
  };
  auto m = Make();
  manager = m.get();
  const std::string id = m->Add(Settings("a"), {});
  ASSERT_TRUE(WaitHeard(id, Paused));
  ASSERT_TRUE(WaitFor([&] { return m->List().size() == 2; }));
  EXPECT_EQ(recorder_->States(id), (std::vector<JobStatus>{Queued, Running, Paused}));
  m.reset();  // before the lambda's captures go
}

// The speed is the bytes of the last moments over their time: bytes reported at a steady rate
// give about that rate, and no new bytes bring it to 0 once the window has passed.
TEST_F(JobManagerTest, TheSpeedFollowsTheBytes) {
  ManagerOptions o;
  o.tick = std::chrono::milliseconds(20);
  o.speedWindow = std::chrono::milliseconds(500);
  JobManager m(jobs_.Factory(), o);
  auto script = jobs_.Script("a");
  script->size = 1 << 30;
  const std::string id = m.Add(Settings("a"), {});
  ASSERT_TRUE(WaitFor([&] { return script->Running() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  std::int64_t fed = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) {
    script->Feed(20000);
    fed += 20000;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double rate =
      fed / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(WaitFor([&] { return m.Get(id)->done == fed; }));
  const JobInfo info = *m.Get(id);
  EXPECT_GT(info.speed, rate * 0.6);
  EXPECT_LT(info.speed, rate * 1.4);
  ASSERT_TRUE(WaitFor([&] { return m.Get(id)->speed == 0; }, 2000));
  EXPECT_EQ(m.Get(id)->done, fed);
}

// A job's watchers hear the events of every run of it, each run ending with its outcome, and
// see the manager's new state when they hear the end.
TEST_F(JobManagerTest, WatchersHearEveryRunOfTheirJob) {
  struct Watcher : download::JobObserver {
    JobManager* manager = nullptr;
    std::string id;
    std::mutex mutex;
    int probes = 0;
    std::int64_t bytes = -1;
    std::vector<Outcome> outcomes;
    std::vector<JobStatus> statesAtEnd;
    void OnProbed(std::int64_t, const std::string&) override {
      std::lock_guard lock(mutex);
      ++probes;
    }
    void OnBytes(std::int64_t done, std::int64_t) override {
      std::lock_guard lock(mutex);
      bytes = done;
    }
    void OnFinished(const JobResult& r) override {
      const JobStatus now = manager->Get(id)->status;
      std::lock_guard lock(mutex);
      outcomes.push_back(r.outcome);
      statesAtEnd.push_back(now);
    }
    std::size_t Ends() {
      std::lock_guard lock(mutex);
      return outcomes.size();
    }
  };
  auto m = Make();
  auto watcher = std::make_shared<Watcher>();
  watcher->manager = m.get();
  auto late = std::make_shared<Watcher>();
  late->manager = m.get();
  auto script = jobs_.Script("a");
  script->bytes = 250;
  const std::string id = m->Add(Settings("a"), {}, /*paused=*/true, {watcher});
  watcher->id = late->id = id;
  EXPECT_TRUE(m->Resume(id));
  ASSERT_TRUE(WaitFor([&] { return script->Running() == 1; }));
  EXPECT_TRUE(m->Pause(id));
  ASSERT_TRUE(WaitFor([&] { return watcher->Ends() == 1; }));
  EXPECT_TRUE(m->WatchJob(id, late));
  EXPECT_FALSE(m->WatchJob("nope", late));
  EXPECT_TRUE(m->Resume(id));
  ASSERT_TRUE(WaitFor([&] { return script->Running() == 1; }));
  script->Complete("/x/a");
  ASSERT_TRUE(WaitFor([&] { return watcher->Ends() == 2 && late->Ends() == 1; }));
  EXPECT_EQ(watcher->probes, 2);
  EXPECT_EQ(watcher->bytes, 250);
  EXPECT_EQ(watcher->outcomes, (std::vector<Outcome>{Outcome::Stopped, Outcome::Complete}));
  EXPECT_EQ(watcher->statesAtEnd, (std::vector<JobStatus>{Paused, Completed}));
  EXPECT_EQ(late->probes, 1);
  EXPECT_EQ(late->outcomes, (std::vector<Outcome>{Outcome::Complete}));
}

// Bytes reach the observers at the manager's ticks, however often the job reports them.
TEST_F(JobManagerTest, ObserversHearBytesAtMostOncePerTick) {
  struct Counter : ManagerObserver {
    std::atomic<int> changes{0};
    void OnChanged(const JobInfo&) override { ++changes; }
  };
  auto counter = std::make_shared<Counter>();
  JobManager m(jobs_.Factory(), {});  // the program's tick: 250 ms
  m.AddObserver(counter);
  auto script = jobs_.Script("a");
  script->size = 1 << 30;
  m.Add(Settings("a"), {});
  ASSERT_TRUE(WaitFor([&] { return script->Running() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int before = counter->changes;
  const auto start = std::chrono::steady_clock::now();
  int reports = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
    script->Feed(1000);
    ++reports;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(reports, 50);
  EXPECT_LE(counter->changes - before, static_cast<int>(seconds * 4) + 2);
}

// Ids are 16 hex digits and differ, also among many jobs.
TEST_F(JobManagerTest, IdsAreUnique) {
  auto m = Make();
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = m->Add(Settings("p"), {}, /*paused=*/true);
    EXPECT_EQ(id.size(), 16u);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_EQ(m->List().size(), 1000u);
  EXPECT_EQ(jobs_.Script("p")->Made(), 0);
}

// Many threads pausing, resuming, removing and listing at once while jobs start and end.
TEST_F(JobManagerTest, OperationsFromManyThreadsAtOnce) {
  auto m = Make(3);
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(m->Add(Settings("j" + std::to_string(i)), {}));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      for (int n = 0; n < 300; ++n) {
        const std::string& id = ids[random() % ids.size()];
        switch (random() % 5) {
          case 0:
            m->Pause(id);
            break;
          case 1:
            m->Resume(id);
            break;
          case 2:
            (void)m->List();
            break;
          case 3:
            m->SetMaxRunning(1 + random() % 4);
            break;
          case 4:
            jobs_.Script("j" + std::to_string(random() % 12))->Complete("/x");
            break;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  m->SetMaxRunning(12);
  m->ResumeAll();
  for (int i = 0; i < 12; ++i) {
    const std::string& id = ids[i];
    ASSERT_TRUE(WaitFor([&] {
      const JobStatus s = StatusOf(*m, id);
      if (s == Failed) m->Resume(id);
      if (s == Running) jobs_.Script("j" + std::to_string(i))->Complete("/x");
      return s == Completed;
    })) << i;
  }
  for (int i = 0; i < 12; ++i) EXPECT_EQ(jobs_.Script("j" + std::to_string(i))->mostAtOnce, 1);
}

// Destroying the manager stops its running jobs and waits for them.
TEST_F(JobManagerTest, DestroyingTheManagerStopsAndJoinsItsJobs) {
  auto m = Make();
  auto script = jobs_.Script("a");
  script->stopDelayMs = 100;
  m->Add(Settings("a"), {});
  ASSERT_TRUE(WaitFor([&] { return script->Running() == 1; }));
  m.reset();
  EXPECT_EQ(script->Running(), 0);
  EXPECT_EQ(script->stopped, 1);
}

// A factory that cannot make the job fails the job with a text, and the queue goes on.
TEST_F(JobManagerTest, AJobThatCannotBeMadeFails) {
  JobFactory inner = jobs_.Factory();
  ManagerOptions o;
  o.maxRunning = 1;
  JobManager m(
      [&](download::Engine e, download::JobSettings s) -> std::unique_ptr<download::Job> {
        if (s.url == "bad") return nullptr;
        return inner(e, std::move(s));
      },
      o);
  const std::string bad = m.Add(Settings("bad"), {});
  const std::string good = m.Add(Settings("good"), {});
  EXPECT_EQ(StatusOf(m, bad), Failed);
  EXPECT_FALSE(m.Get(bad)->error.empty());
  ASSERT_TRUE(WaitStatus(m, good, Running));
}

}  // namespace
}  // namespace brisklet::manager
