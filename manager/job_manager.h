#pragma once
// JobManager owns every download job of the program: a queue with a limit of jobs running at
// once, pause and resume, remove (with or without the file), and the history in SQLite. Every
// way in adds jobs here; every way out observes it. docs/manager.md has the states, the
// threads and what the history holds.
//
// Thread rules: every operation may be called from any thread, also from an observer's
// callback (Remove with deleteFile removes a completed job's file on the caller's thread).
// Operations never wait for a job: they ask a job to stop and return; the manager's own thread
// starts the jobs, joins the finished ones and tells the observers the changes in their order;
// a thread of the history writes the database.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "download/download_job.h"
#include "manager/job_info.h"

namespace brisklet::manager {

class History;

// Hears every change, on the manager's thread, one call at a time, in the order of the changes.
// May call the manager back. A call already under way may still come after RemoveObserver.
class ManagerObserver {
 public:
  virtual ~ManagerObserver() = default;
  // A job was added, or its state, name, size, bytes or speed changed (bytes and speed at most
  // a few times a second).
  virtual void OnChanged(const JobInfo& job) {}
  // The job left the list (ClearFinished, Forget).
  virtual void OnRemoved(const std::string& id) {}
};

// Makes the engine's job, not yet started (the program: download::MakeJob with its pool).
using JobFactory =
    std::function<std::unique_ptr<download::Job>(download::Engine, download::JobSettings)>;

struct ManagerOptions {
  int maxRunning = 3;  // jobs running at once (at least 1)
  // The history database; empty: no history. DefaultHistoryPath() (history.h) is the user's.
  std::string historyPath;
  // Unfinished jobs of the history (queued, running or paused when the program ended) come
  // back queued instead of paused.
  bool resumeUnfinished = false;
  // Told once when the history cannot be used (damaged, locked, unwritable): the manager goes
  // on without it. Called in the constructor (where it must not call the manager) or, for a
  // write that fails later, on the history's thread.
  std::function<void(const std::string& problem)> onHistoryProblem;
  // How often bytes and speeds are looked at and told, and how often changed bytes are written
  // to the history (state changes are written at once).
  std::chrono::milliseconds tick{250};
  std::chrono::milliseconds historyBytesEvery{3000};
  std::chrono::milliseconds speedWindow{3000};  // speeds are averaged over this long
};

class JobManager {
 public:
  explicit JobManager(JobFactory factory, ManagerOptions options = {});
  // Stops every running job, waits for them, writes the history one last time.
  ~JobManager();
  JobManager(const JobManager&) = delete;
  JobManager& operator=(const JobManager&) = delete;

  // A new job, queued (or paused); returns its id. `watchers` are attached as by WatchJob before
  // any run starts, so they hear every event of the job.
  std::string Add(download::JobSettings settings, download::Engine engine, bool paused = false,
                  std::vector<std::shared_ptr<download::JobObserver>> watchers = {});
  // Queued or running → paused (a running job is stopped; what it fetched is kept for Resume).
  // False when the job is not queued or running.
  bool Pause(const std::string& id);
  // Paused or failed → queued: when its turn comes a new job of the same settings runs and
  // continues what the last one kept. False when the job is in neither state.
  bool Resume(const std::string& id);
  // Any state but removed → removed (a running job is stopped). With deleteFile, a completed
  // job's file — the very path it reported, while still a regular file of its size — goes too.
  // The entry stays listed as removed until ClearFinished or Forget. False: unknown or removed.
  bool Remove(const std::string& id, bool deleteFile);
  void PauseAll();
  void ResumeAll();  // every paused job (not the failed ones)
  // Purges the completed, failed and removed jobs from the list and the history.
  void ClearFinished();
  // Purges one completed, failed or removed job; false when it is not one.
  bool Forget(const std::string& id);

  void SetMaxRunning(int count);  // raising starts queued jobs; lowering lets running ones end
  int MaxRunning() const;

  std::vector<JobInfo> List() const;  // in the order added
  std::optional<JobInfo> Get(const std::string& id) const;

  // Attaches a job observer (a download window, the terminal view) to the job: it hears the
  // events of the job's current run from the next one on, and of every later run, on the
  // job's threads as any job observer does (download/download_job.h). Every run ends with its
  // OnFinished: a paused run with Stopped. False: no such job. A call under way may still come
  // after UnwatchJob.
  bool WatchJob(const std::string& id, std::shared_ptr<download::JobObserver> observer);
  void UnwatchJob(const std::string& id, const download::JobObserver* observer);

  void AddObserver(std::shared_ptr<ManagerObserver> observer);
  void RemoveObserver(const ManagerObserver* observer);

  // Why the manager runs without history; empty when it has one (or none was asked).
  std::string HistoryProblem() const;

 private:
  class RunObserver;
  struct Watchers;
  struct Entry;
  struct Run;
  struct Event {
    bool removed = false;  // OnRemoved(id), else OnChanged(info)
    JobInfo info;
    std::string id;
  };

  // All under mutex_.
  Entry* Find(const std::string& id);
  const Entry* Find(const std::string& id) const;
  JobInfo InfoOf(const Entry& e) const;
  void Changed(Entry& e, bool save = true);  // queues OnChanged and a history write
  void Schedule();                           // starts queued jobs while there is room
  void StopRun(Entry& e);
  std::string NewId();

  // Called by the jobs' observers on the jobs' threads.
  void OnProbed(const std::string& id, std::uint64_t run, std::int64_t size,
                const std::string& name);
  void OnFinished(const std::string& id, std::uint64_t run, const download::JobResult& result);

  void Loop();  // the manager's thread
  // Hands rows to the history's thread (any thread, no lock of the manager held).
  void QueueHistory(std::vector<JobInfo> rows, std::vector<std::string> erased);
  void WriteHistory();  // the history's thread
  void Report(const std::string& problem);

  const JobFactory factory_;
  const ManagerOptions options_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::list<Entry> entries_;            // in the order added
  std::map<std::string, Entry*> byId_;  // into entries_
  std::list<Run> runs_;                 // every job object not yet joined
  std::vector<Event> events_;           // observer calls, in order
  std::vector<std::pair<std::string, std::int64_t>> filesToDelete_;  // path, size
  std::vector<std::string> erased_;                                  // history rows to delete
  std::set<std::string> unsaved_;  // history rows to write at once
  int maxRunning_;
  std::uint64_t nextRun_ = 1;
  std::uint64_t nextQueueTicket_ = 1;
  bool quitting_ = false;
  std::mt19937_64 random_;
  std::string historyProblem_;

  std::mutex observersMutex_;
  std::vector<std::shared_ptr<ManagerObserver>> observers_;

  // The history, used by the history's thread only (after the constructor): a database that
  // waits for another program's lock or the disk never holds up the manager's thread.
  std::unique_ptr<History> history_;
  std::atomic<bool> historyOn_{false};  // there is a history to write to
  std::mutex historyMutex_;
  std::condition_variable historyWake_;
  std::vector<JobInfo> historyRows_;        // to write: the newest of each job, in order
  std::vector<std::string> historyErased_;  // to delete
  bool historyQuit_ = false;
  std::thread historyThread_;
  std::thread thread_;
};

}  // namespace brisklet::manager
