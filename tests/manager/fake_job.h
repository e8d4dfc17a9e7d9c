#pragma once
// Scripted jobs for the manager's tests: a FakeJob reports a probe and some bytes, then waits
// until the test finishes it (with any outcome) or the manager stops it. One FakeScript per
// address, shared by every job the factory makes for that address.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/download_job.h"
#include "manager/job_manager.h"

namespace brisklet::manager {

struct FakeScript {
  std::mutex mutex;
  std::condition_variable cv;
  std::int64_t size = 1000;
  std::int64_t bytes = 0;  // reported after the probe and when it changes; kept when stopped
  std::string name = "file.bin";
  std::optional<download::JobResult> finish;  // the next run's outcome, once set
  int stopDelayMs = 0;                        // a stopped run takes this long to end
  int made = 0;                               // jobs the factory made
  int running = 0, mostAtOnce = 0;            // runs inside Run()
  int stopped = 0;                            // runs that ended by Stop()

  void Finish(download::JobResult result) {
    std::lock_guard lock(mutex);
    finish = std::move(result);
    cv.notify_all();
  }
  void Complete(const std::string& path) {
    download::JobResult r;
    r.outcome = download::Outcome::Complete;
    r.path = path;
    r.fileSize = size;
    Finish(r);
  }
  int Made() {
    std::lock_guard lock(mutex);
    return made;
  }
  void Feed(std::int64_t more) {
    std::lock_guard lock(mutex);
    bytes += more;
  }
  int Running() {
    std::lock_guard lock(mutex);
    return running;
  }
};

class FakeJob : public download::Job {
 public:
  FakeJob(download::JobSettings settings, std::shared_ptr<FakeScript> script)
      : settings_(std::move(settings)), script_(std::move(script)) {}
  ~FakeJob() override {
    Stop();
    Wait();
  }
  void AddObserver(std::shared_ptr<download::JobObserver> observer) override {
    observers_.push_back(std::move(observer));
  }
  void Start() override {
    thread_ = std::thread([this] {
      const download::JobResult r = Run();
      {
        std::lock_guard lock(resultMutex_);
        result_ = r;
      }
      for (auto& o : observers_) o->OnFinished(r);
    });
  }
  void Stop() override { stop_ = true; }
  void Wait() override {
    if (thread_.joinable()) thread_.join();
  }
  download::JobResult Result() const override {
    std::lock_guard lock(resultMutex_);
    return result_;
  }

 private:
  bool Stopping() const { return stop_; }
  void EmitProbed(std::int64_t size, const std::string& name) {
    for (auto& o : observers_) o->OnProbed(size, name);
  }
  void EmitBytes(std::int64_t done, std::int64_t total) {
    for (auto& o : observers_) o->OnBytes(done, total);
  }

  download::JobResult Run() {
    std::int64_t size, bytes;
    std::string name;
    {
      std::lock_guard lock(script_->mutex);
      size = script_->size;
      bytes = script_->bytes;
      name = script_->name;
      script_->mostAtOnce = std::max(script_->mostAtOnce, ++script_->running);
    }
    EmitProbed(size, name);
    EmitBytes(bytes, size);
    std::unique_lock lock(script_->mutex);
    while (!script_->finish && !Stopping()) {
      script_->cv.wait_for(lock, std::chrono::milliseconds(2));
      if (script_->bytes != bytes) EmitBytes(bytes = script_->bytes, size);  // fed by the test
    }
    download::JobResult r;
    if (script_->finish) {
      r = *script_->finish;
      script_->finish.reset();
    } else {
      r.outcome = download::Outcome::Stopped;
      r.kept = script_->bytes;
      r.fileSize = size;
      ++script_->stopped;
      const int delay = script_->stopDelayMs;
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      lock.lock();
    }
    --script_->running;
    return r;
  }

  const download::JobSettings settings_;
  std::shared_ptr<FakeScript> script_;
  std::vector<std::shared_ptr<download::JobObserver>> observers_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex resultMutex_;
  download::JobResult result_;
};

// Makes FakeJobs, one script per address.
class FakeJobs {
 public:
  std::shared_ptr<FakeScript> Script(const std::string& url) {
    std::lock_guard lock(mutex_);
    auto& s = scripts_[url];
    if (!s) s = std::make_shared<FakeScript>();
    return s;
  }
  JobFactory Factory() {
    return [this](download::Engine, download::JobSettings settings) {
      auto script = Script(settings.url);
      {
        std::lock_guard lock(script->mutex);
        ++script->made;
      }
      return std::make_unique<FakeJob>(std::move(settings), script);
    };
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeScript>> scripts_;
};

// Polls `ready` until it holds or `ms` pass.
inline bool WaitFor(const std::function<bool()>& ready, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Counts the runs of a job that have ended (a watcher: JobManager::WatchJob).
struct EndCounter : download::JobObserver {
  std::atomic<int> ends{0};
  void OnFinished(const download::JobResult&) override { ++ends; }
};

// Records every change it hears: the states each job went through (repeats folded).
class Recorder : public ManagerObserver {
 public:
  void OnChanged(const JobInfo& job) override {
    std::lock_guard lock(mutex_);
    auto& seen = states_[job.id];
    if (seen.empty() || seen.back() != job.status) seen.push_back(job.status);
    last_[job.id] = job;
    if (onChanged) onChanged(job);
  }
  void OnRemoved(const std::string& id) override {
    std::lock_guard lock(mutex_);
    removed_.push_back(id);
  }
  std::vector<JobStatus> States(const std::string& id) {
    std::lock_guard lock(mutex_);
    return states_[id];
  }
  std::optional<JobInfo> Last(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = last_.find(id);
    if (it == last_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> Removed() {
    std::lock_guard lock(mutex_);
    return removed_;
  }
  std::function<void(const JobInfo&)> onChanged;  // set before the manager runs

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<JobStatus>> states_;
  std::map<std::string, JobInfo> last_;
  std::vector<std::string> removed_;
};

}  // namespace brisklet::manager
