/*
 * Keeps every download's entry in a list guarded by one mutex. Public operations only change an
 * entry's status, queue an observer event and call Schedule, which fills free slots in ticket
 * order. A single manager thread (Loop) does the work that must not run under that lock: starting
 * job objects, joining finished ones, deleting files, calling the ManagerObservers and handing
 * changed rows to a second thread that writes the history. Each job object is a Run with its own
 * number, and its RunObserver tags every callback with that number so the manager can tell which
 * run of an entry is speaking. Byte counts reach the loop through an atomic it polls each tick,
 * while probes and finishes take the lock at once.
 */
#include "manager/job_manager.h"

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <utility>

#include "manager/history.h"
#include "platform/fs/file.h"

namespace brisklet::manager {
namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock seconds for added and finished; the steady Clock is used only for ticks and speed
// samples.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What a failed job tells when its engine gave no detail.
std::string FailureText(const download::JobResult& r) {
  // The engine's own detail always wins; otherwise the reason picks a fixed sentence, and with
  // reason None the outcome decides, e.g. NoFileData gives "the server gave no file" and Failed
  // gives "the download failed".
  if (!r.detail.empty()) return r.detail;
  switch (r.reason) {
    case download::FailReason::PieceGaveUp:
      return "a part of the file did not arrive within its attempts";
    case download::FailReason::WriteFailed:
      return "the file could not be written";
    case download::FailReason::SourceChanged:
      return "the file changed on the server";
    case download::FailReason::ChecksumMismatch:
      return "the file's checksum is not the one asked";
    case download::FailReason::None:
      break;
  }
  return r.outcome == download::Outcome::NoFileData ? "the server gave no file"
                                                    : "the download failed";
}

// Removes a finished download's file: only the path the job reported, and only while it is
// still a regular file (not a link) of the size the job wrote.
void DeleteFinishedFile(const std::string& path, std::int64_t size) {
  // Skips an empty path, or a file whose size as reported by platform::fs::FileSize now differs
  // from the size recorded at completion, so a file replaced since then stays.
  if (path.empty() || platform::fs::FileSize(path) != size) return;
  platform::fs::RemoveFile(path);
}

}  // namespace

// The observers a caller attached to one job (WatchJob): they hear every run's events.
struct JobManager::Watchers {
  // Guards only the list, not the manager's state, so WatchJob and UnwatchJob change it after
  // releasing mutex_.
  std::mutex mutex;
  std::vector<std::shared_ptr<download::JobObserver>> list;

  // Returns a copy so the callbacks run without this mutex held; a watcher may then call
  // UnwatchJob from inside its callback, and one removed meanwhile may still get the call under
  // way.
  std::vector<std::shared_ptr<download::JobObserver>> Copy() {
    std::lock_guard lock(mutex);
    return list;
  }
};

// The manager's ear on one run of a job. Bytes go into atomics the manager's thread reads at
// its ticks (a job reports bytes many times a second from many threads; the manager's lock is
// not taken for them); the rarer events go to the manager at once. Every event then goes on to
// the job's watchers, on the same thread.
class JobManager::RunObserver : public download::JobObserver {
 public:
  // Made by Schedule for each new run; run is that run's number, which the manager compares with
  // Entry::run to tell whether a callback is about the entry's current run.
  RunObserver(JobManager* manager, std::string id, std::uint64_t run,
              std::shared_ptr<Watchers> watchers)
      : manager_(manager), id_(std::move(id)), run_(run), watchers_(std::move(watchers)) {}

  void OnProbed(std::int64_t fileSize, const std::string& name) override {
    manager_->OnProbed(id_, run_, fileSize, name);
    for (const auto& w : watchers_->Copy()) w->OnProbed(fileSize, name);
  }
  // Like OnBytes, only stores the count; the manager's thread reads it at its next tick.
  void OnResumed(std::int64_t already, std::int64_t fileSize) override {
    done_ = already;
    for (const auto& w : watchers_->Copy()) w->OnResumed(already, fileSize);
  }
  // Called many times a second from the job's threads, so it is a single atomic store with no
  // manager lock.
  void OnBytes(std::int64_t done, std::int64_t total) override {
    done_ = done;
    for (const auto& w : watchers_->Copy()) w->OnBytes(done, total);
  }
  void OnPieceDone(std::int64_t done, std::int64_t count, std::int64_t fileSize) override {
    for (const auto& w : watchers_->Copy()) w->OnPieceDone(done, count, fileSize);
  }
  void OnSingleConnection() override {
    for (const auto& w : watchers_->Copy()) w->OnSingleConnection();
  }
  void OnFinished(const download::JobResult& result) override {
    manager_->OnFinished(id_, run_, result);  // first: a watcher that asks sees the new state
    for (const auto& w : watchers_->Copy()) w->OnFinished(result);
  }

  std::int64_t Done() const { return done_.load(); }  // -1: nothing reported yet

 private:
  JobManager* const manager_;
  const std::string id_;
  const std::uint64_t run_;
  const std::shared_ptr<Watchers> watchers_;
  std::atomic<std::int64_t> done_{-1};
};

// One job object of an entry, from its creation until it has been joined.
struct JobManager::Run {
  std::string id;
  // Taken from nextRun_, which starts at 1, so an Entry::run of 0 can mean no run.
  std::uint64_t number = 0;
  std::unique_ptr<download::Job> job;
  bool started = false;     // Start() has been called (on the manager's thread)
  bool finished = false;    // OnFinished came: ready to be joined
  bool deleteFile = false;  // removed with its file: a completion that still comes is deleted
};

// One listed download: the JobInfo observers and the history see, plus what it takes to run it.
// Entries live in a std::list, so the pointers in byId_ stay valid while other entries are added
// or erased.
struct JobManager::Entry {
  JobInfo info;
  // The last run until it has been joined (0: none), and its observer. A queued entry starts
  // only once its last run has been joined, so two runs of one download never hold its state
  // at once.
  std::uint64_t run = 0;
  // That run's job (owned by runs_) until it has finished: the one to stop. Cleared at its
  // OnFinished, before the manager's thread may free it.
  download::Job* job = nullptr;
  std::shared_ptr<RunObserver> observer;
  // Shared, so that RunObservers and callers of WatchJob keep a live list even after ClearFinished
  // or Forget has erased the entry.
  std::shared_ptr<Watchers> watchers = std::make_shared<Watchers>();
  std::uint64_t queueTicket = 0;  // queued entries start in the order of their tickets
  std::int64_t savedDone = 0;     // the bytes the history holds
  std::deque<std::pair<Clock::time_point, std::int64_t>> samples;  // for the speed
};

// The history is loaded and its thread started before any entry exists. The initial Schedule only
// creates job objects, and the manager's thread, started last, is what starts them in its first
// round.
JobManager::JobManager(JobFactory factory, ManagerOptions options)
    : factory_(std::move(factory)),
      options_(std::move(options)),
      maxRunning_(std::max(1, options_.maxRunning)),
      random_(std::random_device{}()) {
  std::vector<JobInfo> kept;
  if (!options_.historyPath.empty()) {
    std::string problem;
    history_ = History::Open(options_.historyPath, problem);
    // A history that opens but does not load is dropped, and the manager goes on without one.
    if (history_ && !history_->Load(kept, problem)) history_.reset();
    if (!history_) {
      historyProblem_ = problem;
      if (options_.onHistoryProblem) options_.onHistoryProblem(problem);
    }
  }
  if (history_) {
    historyOn_ = true;
    historyThread_ = std::thread(&JobManager::WriteHistory, this);
  }
  for (JobInfo& info : kept) {
    // When the history holds an id twice, the first row loaded wins.
    if (byId_.count(info.id)) continue;
    Entry& e = entries_.emplace_back();
    e.info = std::move(info);
    e.info.speed = 0;
    e.savedDone = e.info.done;
    // Unfinished rows come back queued or paused, and only those whose status changes are marked
    // for writing. E.g. with resumeUnfinished false, a row saved as running is rewritten as
    // paused, while one saved as paused is left alone.
    if (!IsFinished(e.info.status)) {
      const JobStatus now = options_.resumeUnfinished ? JobStatus::Queued : JobStatus::Paused;
      if (e.info.status != now) unsaved_.insert(e.info.id);
      e.info.status = now;
      e.queueTicket = nextQueueTicket_++;
    }
    byId_[e.info.id] = &e;
  }
  {
    std::lock_guard lock(mutex_);
    // Schedule needs mutex_ held, though no other thread exists yet.
    Schedule();
  }
  thread_ = std::thread(&JobManager::Loop, this);
}

// quitting_ keeps Schedule from making new runs, and each unjoined job is asked to stop. Loop then
// goes on until all of them are joined and their last events and rows are handed out. Only after
// that is the history thread told to quit, and it drains its queue before it ends.
JobManager::~JobManager() {
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
    for (Run& r : runs_) r.job->Stop();
  }
  wake_.notify_all();
  thread_.join();  // its last round has queued the last rows
  if (historyThread_.joinable()) {
    {
      std::lock_guard lock(historyMutex_);
      historyQuit_ = true;
    }
    historyWake_.notify_one();
    historyThread_.join();
  }
}

JobManager::Entry* JobManager::Find(const std::string& id) {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

const JobManager::Entry* JobManager::Find(const std::string& id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

JobInfo JobManager::InfoOf(const Entry& e) const { return e.info; }

// The event carries a copy of the info taken now, so observers see each state in order even when
// the entry changes again before the loop delivers it. save is false only for byte and speed
// ticks, whose writes wait for historyBytesEvery.
void JobManager::Changed(Entry& e, bool save) {
  events_.push_back({false, InfoOf(e), {}});
  if (save) unsaved_.insert(e.info.id);
  wake_.notify_one();
}

// 64 random bits as 16 zero-padded lower-case hex digits, drawn again while the id is already
// listed.
std::string JobManager::NewId() {
  for (;;) {
    char id[17];
    ::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(random_()));
    if (!byId_.count(id)) return id;
  }
}

// Counts Running entries, then gives queued entries a slot in ticket order until maxRunning_ is
// reached. E.g. with a limit of 3, one running entry and queued tickets 5, 7 and 9, tickets 5 and
// 7 get runs and 9 waits. A factory that throws or returns null gives its slot back and the entry
// becomes Failed.
void JobManager::Schedule() {
  if (quitting_) return;
  int running = 0;
  std::vector<Entry*> queued;
  for (Entry& e : entries_) {
    running += e.info.status == JobStatus::Running;
    if (e.info.status == JobStatus::Queued) queued.push_back(&e);
  }
  std::sort(queued.begin(), queued.end(),
            [](const Entry* a, const Entry* b) { return a->queueTicket < b->queueTicket; });
  for (Entry* next : queued) {
    // Returns rather than skips, so a later ticket never passes an earlier one that is waiting for
    // room.
    if (running >= maxRunning_) return;
    Entry& e = *next;
    ++running;
    // Resumed while its last run still stops: it keeps its place and its slot, and starts once
    // that run has been joined.
    if (e.run) continue;
    std::unique_ptr<download::Job> job;
    std::string problem;
    try {
      job = factory_(e.info.engine, e.info.settings);
    } catch (const std::exception& ex) {
      problem = ex.what();
    }
    if (!job) {
      --running;
      e.info.status = JobStatus::Failed;
      e.info.error = problem.empty() ? "the download could not be made" : problem;
      e.info.finished = Now();
      Changed(e);
      continue;
    }
    // e.run is 0 here, because an entry whose last run has not been joined was skipped above.
    e.run = nextRun_++;
    e.observer = std::make_shared<RunObserver>(this, e.info.id, e.run, e.watchers);
    job->AddObserver(e.observer);
    e.job = job.get();
    // runs_ owns the job until the loop has joined it; started stays false until the loop calls
    // Start outside the lock.
    runs_.push_back({e.info.id, e.run, std::move(job)});
    e.info.status = JobStatus::Running;
    e.info.error.clear();
    e.info.speed = 0;
    e.samples.clear();
    Changed(e);
  }
}

void JobManager::StopRun(Entry& e) {
  // Stop only raises the job's flags: safe under the lock, whatever the job's threads do.
  if (e.job) e.job->Stop();
}

// The watchers are in place before Schedule can make the first run, and its observer shares the
// same Watchers. The name starts as settings.fileName, possibly empty, until a probe gives one.
std::string JobManager::Add(download::JobSettings settings, download::Engine engine, bool paused,
                            std::vector<std::shared_ptr<download::JobObserver>> watchers) {
  std::lock_guard lock(mutex_);
  Entry& e = entries_.emplace_back();
  e.watchers->list = std::move(watchers);
  e.info.id = NewId();
  e.info.engine = engine;
  e.info.settings = std::move(settings);
  e.info.status = paused ? JobStatus::Paused : JobStatus::Queued;
  e.info.added = Now();
  e.info.name = e.info.settings.fileName;
  e.queueTicket = nextQueueTicket_++;
  byId_[e.info.id] = &e;
  Changed(e);
  Schedule();
  return e.info.id;
}

// The status turns Paused at once, and Schedule may hand the slot to another entry while this run
// is still stopping. Its later Stopped result sets done to the bytes kept and leaves Paused as it
// is.
bool JobManager::Pause(const std::string& id) {
  std::lock_guard lock(mutex_);
  Entry* e = Find(id);
  if (!e || (e->info.status != JobStatus::Queued && e->info.status != JobStatus::Running))
    return false;
  StopRun(*e);
  e->info.status = JobStatus::Paused;
  e->info.speed = 0;
  Changed(*e);
  Schedule();
  return true;
}

// A fresh ticket puts the entry behind every entry already queued; if its last run is still
// stopping, Schedule holds a slot for it until that run is joined.
bool JobManager::Resume(const std::string& id) {
  std::lock_guard lock(mutex_);
  Entry* e = Find(id);
  if (!e || (e->info.status != JobStatus::Paused && e->info.status != JobStatus::Failed))
    return false;
  e->info.status = JobStatus::Queued;
  e->info.error.clear();
  e->info.finished = 0;
  e->queueTicket = nextQueueTicket_++;
  Changed(*e);
  Schedule();
  return true;
}

// The file is deleted after the lock is released, so the file system never holds up the other
// threads. A run still going is flagged, so that if it completes anyway, OnFinished hands its file
// to the loop for deletion.
bool JobManager::Remove(const std::string& id, bool deleteFile) {
  std::string path;
  std::int64_t size = -1;
  {
    std::lock_guard lock(mutex_);
    Entry* e = Find(id);
    if (!e || e->info.status == JobStatus::Removed) return false;
    if (e->job) {
      StopRun(*e);
      for (Run& r : runs_)
        if (r.number == e->run) r.deleteFile = deleteFile;
    }
    // Only a completed entry has a final path now; any other entry's file can only come from a
    // completion still to arrive.
    if (deleteFile && e->info.status == JobStatus::Completed) {
      path = e->info.path;
      size = e->info.size;
    }
    e->info.status = JobStatus::Removed;
    e->info.speed = 0;
    e->info.finished = Now();
    Changed(*e);
    Schedule();
  }
  if (!path.empty()) DeleteFinishedFile(path, size);
  return true;
}

// No Schedule here: no entry becomes queued, and the freed slots stay empty.
void JobManager::PauseAll() {
  std::lock_guard lock(mutex_);
  for (Entry& e : entries_) {
    if (e.info.status != JobStatus::Queued && e.info.status != JobStatus::Running) continue;
    StopRun(e);
    e.info.status = JobStatus::Paused;
    e.info.speed = 0;
    Changed(e);
  }
}

// Tickets are given in the order added, so the resumed entries queue behind those already queued,
// in list order.
void JobManager::ResumeAll() {
  std::lock_guard lock(mutex_);
  for (Entry& e : entries_) {
    if (e.info.status != JobStatus::Paused) continue;
    e.info.status = JobStatus::Queued;
    e.queueTicket = nextQueueTicket_++;
    Changed(e);
  }
  Schedule();
}

// Dropping an id from unsaved_ cancels its pending row, and erased_ asks the loop to delete it
// from the history. The OnRemoved event follows every OnChanged queued before it. A run still
// finishing for an erased entry is still joined; its OnFinished only finds no entry.
void JobManager::ClearFinished() {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!IsFinished(it->info.status)) {
      ++it;
      continue;
    }
    const std::string id = it->info.id;
    byId_.erase(id);
    unsaved_.erase(id);
    erased_.push_back(id);
    events_.push_back({true, {}, id});
    it = entries_.erase(it);
  }
  wake_.notify_one();
}

// Same purge as ClearFinished, for one entry, and only when its status is finished.
bool JobManager::Forget(const std::string& id) {
  std::lock_guard lock(mutex_);
  Entry* e = Find(id);
  if (!e || !IsFinished(e->info.status)) return false;
  byId_.erase(id);
  unsaved_.erase(id);
  erased_.push_back(id);
  events_.push_back({true, {}, id});
  entries_.remove_if([&](const Entry& x) { return x.info.id == id; });
  wake_.notify_one();
  return true;
}

// At least 1; lowering stops nothing, because Schedule only starts jobs and running ones end on
// their own.
void JobManager::SetMaxRunning(int count) {
  std::lock_guard lock(mutex_);
  maxRunning_ = std::max(1, count);
  Schedule();
}

int JobManager::MaxRunning() const {
  std::lock_guard lock(mutex_);
  return maxRunning_;
}

std::vector<JobInfo> JobManager::List() const {
  std::lock_guard lock(mutex_);
  std::vector<JobInfo> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(InfoOf(e));
  return out;
}

std::optional<JobInfo> JobManager::Get(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const Entry* e = Find(id);
  if (!e) return std::nullopt;
  return InfoOf(*e);
}

// Copies the shared Watchers under mutex_ and adds to it under its own lock only. Runs copy the
// list per event, so the new watcher hears from the next event on.
bool JobManager::WatchJob(const std::string& id, std::shared_ptr<download::JobObserver> observer) {
  std::shared_ptr<Watchers> watchers;
  {
    std::lock_guard lock(mutex_);
    const Entry* e = Find(id);
    if (!e) return false;
    watchers = e->watchers;
  }
  std::lock_guard lock(watchers->mutex);
  watchers->list.push_back(std::move(observer));
  return true;
}

void JobManager::UnwatchJob(const std::string& id, const download::JobObserver* observer) {
  std::shared_ptr<Watchers> watchers;
  {
    std::lock_guard lock(mutex_);
    const Entry* e = Find(id);
    if (!e) return;
    watchers = e->watchers;
  }
  std::lock_guard lock(watchers->mutex);
  std::erase_if(watchers->list, [&](const auto& o) { return o.get() == observer; });
}

void JobManager::AddObserver(std::shared_ptr<ManagerObserver> observer) {
  std::lock_guard lock(observersMutex_);
  observers_.push_back(std::move(observer));
}

void JobManager::RemoveObserver(const ManagerObserver* observer) {
  std::lock_guard lock(observersMutex_);
  std::erase_if(observers_, [&](const auto& o) { return o.get() == observer; });
}

std::string JobManager::HistoryProblem() const {
  std::lock_guard lock(mutex_);
  return historyProblem_;
}

// Ignored when the entry is gone or the run is not its current one. An empty name keeps the name
// it had.
void JobManager::OnProbed(const std::string& id, std::uint64_t run, std::int64_t size,
                          const std::string& name) {
  std::lock_guard lock(mutex_);
  Entry* e = Find(id);
  if (!e || e->run != run) return;
  e->info.size = size;
  if (!name.empty()) e->info.name = name;
  Changed(*e);
}

// Marks the Run finished so the loop joins it, and clears e->job so StopRun no longer reaches a
// job that may soon be freed. The result changes the entry only when it is still listed and this
// is its current run.
void JobManager::OnFinished(const std::string& id, std::uint64_t run,
                            const download::JobResult& result) {
  std::lock_guard lock(mutex_);
  bool deleteFile = false;
  for (Run& r : runs_) {
    if (r.number != run) continue;
    r.finished = true;
    deleteFile = r.deleteFile;
  }
  Entry* e = Find(id);
  if (e && e->run != run) e = nullptr;
  if (e) e->job = nullptr;
  // True also when the entry was already cleared or forgotten.
  const bool removed = !e || e->info.status == JobStatus::Removed;
  if (result.outcome == download::Outcome::Complete && removed && deleteFile)
    filesToDelete_.push_back({result.path, result.fileSize});
  if (e) {
    JobInfo& info = e->info;
    info.speed = 0;
    e->samples.clear();
    switch (result.outcome) {
      case download::Outcome::Complete:
        // A removed entry stays removed whatever the outcome; only its file may be deleted above.
        if (removed) break;
        info.status = JobStatus::Completed;
        info.path = result.path;
        info.size = info.done = result.fileSize;
        info.error.clear();
        info.finished = Now();
        break;
      case download::Outcome::Stopped:
        // What the engine kept for the next run (0: that run starts afresh).
        info.done = std::max<std::int64_t>(0, result.kept);
        // Only a Running entry becomes Paused, e.g. one stopped by the destructor, which changes
        // no status, so the history reloads it as unfinished. A Queued entry, resumed while
        // stopping, stays queued and starts once joined.
        if (info.status == JobStatus::Running) info.status = JobStatus::Paused;
        break;
      case download::Outcome::Failed:
      case download::Outcome::NoFileData:
        if (removed) break;
        info.status = JobStatus::Failed;
        info.error = FailureText(result);
        info.finished = Now();
        break;
    }
    Changed(*e);
    // A completed or failed run frees a slot for the next queued entry.
    Schedule();
  }
  // The loop must join this run even when no entry took the result.
  wake_.notify_one();
}

// The newest state of a row still waiting replaces the older one in its place, so a batch holds
// each id once in first-queued order. An erased id also drops its pending row.
void JobManager::QueueHistory(std::vector<JobInfo> rows, std::vector<std::string> erased) {
  std::lock_guard lock(historyMutex_);
  for (JobInfo& row : rows) {
    auto same = std::find_if(historyRows_.begin(), historyRows_.end(),
                             [&](const JobInfo& r) { return r.id == row.id; });
    if (same != historyRows_.end())
      *same = std::move(row);  // the newer state of a row not yet written
    else
      historyRows_.push_back(std::move(row));
  }
  for (std::string& id : erased) {
    std::erase_if(historyRows_, [&](const JobInfo& r) { return r.id == id; });
    historyErased_.push_back(std::move(id));
  }
  historyWake_.notify_one();
}

// Takes the whole batch and writes it with historyMutex_ released, so the loop can queue more
// during a slow write. A failed write turns the history off, reports the problem once, drops
// whatever is pending and ends the thread. With quit asked, it returns only once nothing is left
// to write.
void JobManager::WriteHistory() {
  std::unique_lock lock(historyMutex_);
  for (;;) {
    historyWake_.wait(
        lock, [&] { return historyQuit_ || !historyRows_.empty() || !historyErased_.empty(); });
    if (historyRows_.empty() && historyErased_.empty()) return;  // quitting, all written
    std::vector<JobInfo> rows = std::move(historyRows_);
    std::vector<std::string> erased = std::move(historyErased_);
    historyRows_.clear();
    historyErased_.clear();
    lock.unlock();
    std::string problem;
    const bool written = history_->Write(rows, erased, problem);
    if (!written) {
      historyOn_ = false;  // the manager's thread queues no more
      history_.reset();
      Report(problem);
    }
    lock.lock();
    if (!written) {
      historyRows_.clear();
      historyErased_.clear();
      return;
    }
  }
}

// Runs on the history thread: the problem is stored under mutex_, and the callback is called after
// the lock is released.
void JobManager::Report(const std::string& problem) {
  {
    std::lock_guard lock(mutex_);
    historyProblem_ = problem;
  }
  if (options_.onHistoryProblem) options_.onHistoryProblem(problem);
}

// Each round, under the lock: update bytes and speeds at a tick, mark changed bytes for saving,
// and gather the runs to start or join, the events, rows and files. It then unlocks to act on
// them. It locks again to clear the joined runs from their entries and reschedule, then sleeps
// until the next deadline or new work.
void JobManager::Loop() {
  std::unique_lock lock(mutex_);
  Clock::time_point nextTick = Clock::now() + options_.tick;
  Clock::time_point nextSave = Clock::now() + options_.historyBytesEvery;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= nextTick) {
      nextTick = now + options_.tick;
      for (Entry& e : entries_) {
        if (e.info.status != JobStatus::Running || !e.observer) continue;
        const std::int64_t done = e.observer->Done();
        bool changed = false;
        // -1 means the run has not reported yet, so done keeps the bytes loaded or kept from the
        // last run rather than dropping to 0.
        if (done >= 0 && done != e.info.done) {
          e.info.done = done;
          changed = true;
        }
        e.samples.emplace_back(now, e.info.done);
        while (e.samples.size() > 1 && now - e.samples.front().first > options_.speedWindow)
          e.samples.pop_front();
        // Speed is the byte growth since the oldest sample kept within speedWindow. E.g. 1,000,000
        // bytes then and 4,000,000 three seconds later give 1,000,000 bytes per second. The first
        // sample of a run has a span of 0 and gives 0.
        const auto span = now - e.samples.front().first;
        std::int64_t speed = 0;
        if (span > std::chrono::milliseconds(0)) {
          speed = static_cast<std::int64_t>(
              static_cast<double>(e.info.done - e.samples.front().second) /
              std::chrono::duration<double>(span).count());
        }
        // Done can fall between samples (a new run keeping fewer bytes), which would give a
        // negative speed.
        speed = std::max<std::int64_t>(0, speed);
        if (speed != e.info.speed) {
          e.info.speed = speed;
          changed = true;
        }
        if (changed) Changed(e, false);
      }
    }
    // While quitting this runs every round, so the last rows carry the latest bytes.
    if (now >= nextSave || quitting_) {
      nextSave = now + options_.historyBytesEvery;
      for (const Entry& e : entries_)
        if (e.info.done != e.savedDone) unsaved_.insert(e.info.id);
    }

    std::vector<download::Job*> toStart;
    for (Run& r : runs_) {
      if (r.started) continue;
      r.started = true;
      toStart.push_back(r.job.get());
    }
    std::list<Run> finished;
    for (auto it = runs_.begin(); it != runs_.end();) {
      auto next = std::next(it);
      // Only started runs are joined; a run made this round is started first and joined in a later
      // round.
      if (it->finished && it->started) finished.splice(finished.end(), runs_, it);
      it = next;
    }
    std::vector<Event> events = std::move(events_);
    events_.clear();
    std::vector<JobInfo> rows;
    std::vector<std::string> erased;
    // Without a history the marks are still cleared below, so unsaved_ does not grow.
    if (historyOn_) {
      // In the order added: a new row's place in the history is its place in the list.
      for (Entry& e : entries_) {
        if (!unsaved_.count(e.info.id)) continue;
        rows.push_back(InfoOf(e));
        rows.back().speed = 0;
        e.savedDone = e.info.done;
      }
      erased = std::move(erased_);
    }
    unsaved_.clear();
    erased_.clear();
    std::vector<std::pair<std::string, std::int64_t>> files = std::move(filesToDelete_);
    filesToDelete_.clear();
    // Nothing left to start or join; the loop still ends only once the last round's events and
    // rows are out.
    const bool last = quitting_ && runs_.empty() && toStart.empty() && finished.empty();
    lock.unlock();

    // Starting a job may call its OnFinished at once (no thread could be made): no lock held.
    for (download::Job* job : toStart) job->Start();
    // The lock must be free here: the job's threads may still be calling OnFinished or OnProbed,
    // which take mutex_.
    for (Run& r : finished) r.job->Wait();
    for (const auto& [path, size] : files) DeleteFinishedFile(path, size);
    if (!events.empty()) {
      std::vector<std::shared_ptr<ManagerObserver>> observers;
      {
        std::lock_guard olock(observersMutex_);
        observers = observers_;
      }
      // Each observer gets every event, in the order the events were queued.
      for (const Event& ev : events) {
        for (const auto& o : observers) {
          if (ev.removed)
            o->OnRemoved(ev.id);
          else
            o->OnChanged(ev.info);
        }
      }
    }
    if (!rows.empty() || !erased.empty()) QueueHistory(std::move(rows), std::move(erased));
    std::vector<std::pair<std::string, std::uint64_t>> reaped;
    for (const Run& r : finished) reaped.emplace_back(r.id, r.number);
    // The job objects are destroyed after their Wait, outside the lock.
    finished.clear();  // the job objects go, joined

    lock.lock();
    if (!reaped.empty()) {
      for (const auto& [id, number] : reaped) {
        Entry* e = Find(id);
        if (!e || e->run != number) continue;
        // Run 0 lets Schedule start this entry again; the old observer is released with it.
        e->run = 0;
        e->observer.reset();
      }
      Schedule();  // an entry resumed while its last job was stopping may start now
    }
    // Quitting, and no event, row or deletion is left to hand out: the destructor's join returns.
    if (last && events_.empty() && unsaved_.empty() && erased_.empty()) break;
    // Wakes at the next tick or save time, or sooner when there is work: events, rows, files, a
    // run to start or join, or a quit with no run left.
    wake_.wait_until(lock, std::min(nextTick, nextSave), [&] {
      if (!events_.empty() || !unsaved_.empty() || !erased_.empty() || !filesToDelete_.empty())
        return true;
      if (quitting_ && runs_.empty()) return true;
      for (const Run& r : runs_)
        if (!r.started || r.finished) return true;
      return false;
    });
  }
}

}  // namespace brisklet::manager
