#pragma once
// A download job: one file fetched by one engine, with everything it needs and everything it
// learns held by the job object itself. The job runs the same sequence whatever its engine —
// probe, name, the one-stream fallback, its state and control record, the work list, the
// connections, the finished file — and holds its engine (job_engine.h), which supplies what
// differs: its requests, its first plan and where a piece's bytes go.
//
// A job tells what happens as typed events to its observers, on the job's own threads:
// windows turn them into their texts (on the window's thread), `brisklet get` into terminal
// lines and its exit status, tests into assertions. Observers are added before Start and are
// kept alive by the job until it is destroyed.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/engine.h"
#include "download/fault.h"
#include "download/rate_limit.h"
#include "platform/fs/file.h"
#include "platform/http/http_transfer.h"

namespace brisklet::download {

enum class [[nodiscard]] Outcome{
    Complete,    // every byte is in the file at JobResult::path
    Failed,      // see JobResult::reason; nothing under the final name
    Stopped,     // Stop() came before the end; nothing under the final name
    NoFileData,  // the probe gave no size: nothing was written
};

struct JobResult {
  Outcome outcome = Outcome::Failed;
  FailReason reason = FailReason::None;
  std::string path;  // the final file, when complete (the file system's bytes)
  std::int64_t fileSize = -1;
  // Failed or NoFileData: what went wrong, in one line (UTF-8, for a terminal): the HTTP
  // status and reason, the connection error, or the system's message for a file with its path.
  std::string detail;
  int connections = 0;  // complete: the most connections the download used at once
  // Stopped: the bytes kept for a later run of the same download (0: it starts afresh).
  std::int64_t kept = 0;

  static JobResult Completed(std::string path, std::int64_t fileSize, int connections) {
    return {.outcome = Outcome::Complete,
            .path = std::move(path),
            .fileSize = fileSize,
            .connections = connections};
  }
  static JobResult FailedBy(Fault fault, std::int64_t fileSize) {
    return {.outcome = Outcome::Failed,
            .reason = fault.reason,
            .fileSize = fileSize,
            .detail = std::move(fault.detail)};
  }
  static JobResult StoppedWith(std::int64_t fileSize, std::int64_t kept = 0) {
    return {.outcome = Outcome::Stopped, .fileSize = fileSize, .kept = kept};
  }
};

// What the caller decides for one job. Texts are GBK; folders are the file system's bytes
// (never GBK: platform/native_path.h) and end in "/".
struct JobSettings {
  std::string url;
  std::string saveFolder;   // where the file goes (made when missing)
  std::string cacheFolder;  // engine 0's part folders go under it (made when missing)
  // The private folder of the jobs' control records (made 0700 when missing); empty: the
  // user's state folder (DefaultStateFolder, download/job_state.h).
  std::string stateFolder;
  int threads = 32;           // already usable (UsableThreadCount)
  int segmentAttempts = 500;  // engine 0: attempts per segment
  int blockAttempts = 20;     // engine 1: attempts per block (resuming where a reply broke off)
  int retryPauseMs = 100;
  // Engine 1 names its file "下载文件" in its window; a front end that wants the server's name
  // (the address, Content-Disposition) as engine 0 gives it sets this.
  bool nameFromServer = false;
  // The name to save under (UTF-8, made safe as a server's name is); empty: as above.
  std::string fileName;
  // Header lines of the caller's (a user agent, a referrer, a cookie): each replaces the
  // engine's line of its name in every request, probe included, or is added. Valid names and
  // values only (platform/http/request_text.h), never Range or If-Range.
  std::vector<platform::http::Header> headers;
  // The proxy of every request ("http://host:port"); empty: the environment's (http_proxy,
  // https_proxy, no_proxy), or none at all with noProxy.
  std::string proxy;
  bool noProxy = false;
  // Milliseconds a connect, and each wait for the next bytes of a reply, may take; 0: the
  // defaults (60 s to connect, 30 s of silence).
  int timeoutMs = 0;
  // A digest the whole file must have ("sha-256", "sha-1" or "md5", and lower-case hex);
  // checked before the file takes its name: a mismatch fails the job (ChecksumMismatch).
  std::string checksumAlgorithm, checksumHex;
  // Bytes per second the job may take, all its connections together (0: no limit). A job with
  // a limit never gives up a connection for being slow or silent: waiting is what it is asked
  // to do.
  std::int64_t maxBytesPerSecond = 0;
};

// Every callback may come from any of the job's threads. Calls of one kind come one at a
// time, in order (bytes in the order of their counts, pieces in the order of their numbers).
class JobObserver {
 public:
  virtual ~JobObserver() = default;
  // The probe gave the size; `name` is the name the file is saved under (or, taken, numbered
  // from), in UTF-8 as on disk: a window converts it to GBK only to show it.
  virtual void OnProbed(std::int64_t fileSize, const std::string& name) {}
  // The job continues an earlier run of the same download: `already` of its `fileSize` bytes
  // are in place and will not be fetched again. After OnProbed, before any OnBytes (whose
  // counts then include those bytes).
  virtual void OnResumed(std::int64_t already, std::int64_t fileSize) {}
  // Bytes of the file written so far (in the file or its parts, not waiting in memory), all
  // connections together, kept bytes of an earlier run included; `total` is the size (-1:
  // unknown, one streamed connection).
  virtual void OnBytes(std::int64_t done, std::int64_t total) {}
  // `done` of `count` pieces of the first plan (engine 0's segments, engine 1's blocks) are
  // whole, counted from the bytes done.
  virtual void OnPieceDone(std::int64_t done, std::int64_t count, std::int64_t fileSize) {}
  // The job fetches the file over one connection, streamed from its start: the server gave no
  // size or ignores ranges. Once, before the bytes of that connection.
  virtual void OnSingleConnection() {}
  // Last call, once per started job, after the job has cleaned up.
  virtual void OnFinished(const JobResult& result) {}
};

class JobEngine;
class JobWork;

// A download as whoever runs it sees it (a window, `brisklet get`, the job manager): a
// DownloadJob, or a stand-in of a test.
class Job {
 public:
  virtual ~Job() = default;
  virtual void AddObserver(std::shared_ptr<JobObserver> observer) = 0;  // before Start
  // Runs the job on a thread of its own and returns at once.
  virtual void Start() = 0;
  // Any thread, any time: ends the job soon.
  virtual void Stop() = 0;
  // Returns once the job has finished (at once when it was never started).
  virtual void Wait() = 0;
  // The outcome once OnFinished has been called; Failed before.
  virtual JobResult Result() const = 0;
};

class DownloadJob final : public Job {
 public:
  DownloadJob(JobSettings settings, std::unique_ptr<JobEngine> engine);
  // Stop(), then Wait().
  ~DownloadJob() override;
  DownloadJob(const DownloadJob&) = delete;
  DownloadJob& operator=(const DownloadJob&) = delete;

  void AddObserver(std::shared_ptr<JobObserver> observer) override;
  void Start() override;
  // Ends the probe, every connection and every wait soon.
  void Stop() override;
  void Wait() override;
  JobResult Result() const override;

  const JobSettings& Settings() const { return settings_; }
  Engine Kind() const;

 private:
  friend class JobWork;
  struct Claimed;

  void RunAndFinish();
  // The whole sequence, on the job's thread; returns the outcome.
  JobResult Run();
  // The file has a size and the server serves ranges: pieces over many connections.
  JobResult RunRanged(const std::string& validator, std::int64_t fileSize, const std::string& name);
  // After the connections: the file placed, kept for a later run, or cleared.
  JobResult Finish(Claimed& claimed, JobWork& work);

  // The flag every connection and wait of the job watches: raised by Stop(), and by Halt()
  // when a failure makes the rest of the work useless.
  bool Stopping() const { return stop_.load(); }
  const std::atomic<bool>& StopFlag() const { return stop_; }
  void Halt() { stop_ = true; }
  // Lowers the flag Halt() raised, unless Stop() was asked: for a job that gives up its
  // ranges and goes on with StreamSingle.
  void ClearHalt() {
    stop_ = false;
    if (stopAsked_) stop_ = true;  // a Stop() meanwhile is never lost
  }
  // The job's speed limit (JobSettings::maxBytesPerSecond), taken from by every connection.
  RateLimit& Limit() { return limit_; }
  bool Limited() const { return settings_.maxBytesPerSecond > 0; }
  // Where this job's control record goes (JobSettings::stateFolder or the default).
  std::string StateFolder() const;
  // The name the file is saved under: JobSettings::fileName made safe, else `engineName`.
  std::string ChosenName(std::string engineName) const;

  // The fallback for a server that answered but gave no size or ignores ranges: one
  // connection streams the body into the save folder under `name` (never over a file); a
  // Content-Length, when the reply has one, must be met. `sizeHint` (-1: unknown) is what
  // OnProbed reports. `announce`: report OnProbed (false when the job did already).
  JobResult StreamSingle(const std::string& name, std::int64_t sizeHint, bool announce = true);
  // The streamed reply into `file` (at `temp`); `done` counts the bytes written.
  Fault StreamInto(platform::fs::File& file, const std::string& temp, std::int64_t& done);

  void EmitProbed(std::int64_t fileSize, const std::string& name);
  void EmitResumed(std::int64_t already, std::int64_t fileSize);
  void EmitBytes(std::int64_t done, std::int64_t total);
  void EmitPieceDone(std::int64_t done, std::int64_t count, std::int64_t fileSize);
  void EmitSingleConnection();

  const JobSettings settings_;
  const std::unique_ptr<JobEngine> engine_;
  RateLimit limit_;
  std::vector<std::shared_ptr<JobObserver>> observers_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> stopAsked_{false};  // by Stop(), not by Halt()
  std::thread thread_;
  mutable std::mutex resultMutex_;
  JobResult result_;
};

}  // namespace brisklet::download
