#pragma once
// What the manager knows of one job, as a value: what the downloads list shows, what the
// history keeps, and what it takes to run the job again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "download/download_job.h"

namespace brisklet::manager {

// queued → running → completed | failed; paused and removed by the user. See docs/manager.md.
enum class JobStatus { Queued, Running, Paused, Completed, Failed, Removed };

// "queued", "running", … (the history's and the RPC's word for it).
std::string_view StatusName(JobStatus status);
std::optional<JobStatus> StatusFromName(std::string_view name);
// Completed, failed or removed: no job runs for it, and ClearFinished purges it.
bool IsFinished(JobStatus status);

struct JobInfo {
  std::string id;  // 16 lower-case hex digits, unique among the manager's jobs
  download::Engine engine = download::Engine::PartFiles;
  download::JobSettings settings;  // what runs the job (again)
  JobStatus status = JobStatus::Queued;
  std::string name;           // the file's name (UTF-8, as on disk); empty until probed
  std::int64_t size = -1;     // bytes; -1: not known yet
  std::int64_t done = 0;      // bytes in place (received, or kept by a paused job)
  std::int64_t speed = 0;     // bytes per second over the last few seconds; 0 unless running
  std::string error;          // failed: what went wrong, one line (UTF-8)
  std::string path;           // completed: the final file (the file system's bytes)
  std::int64_t added = 0;     // seconds since 1970
  std::int64_t finished = 0;  // completed, failed or removed: when; else 0
};

}  // namespace brisklet::manager
