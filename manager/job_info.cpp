/*
 * Maps each job status to the fixed name stored in the history's state column and back; IsFinished
 * groups the three end states.
 */
#include "manager/job_info.h"

#include <array>
#include <utility>

namespace brisklet::manager {
namespace {

constexpr std::array<std::pair<JobStatus, std::string_view>, 6> kNames = {{
    {JobStatus::Queued, "queued"},
    {JobStatus::Running, "running"},
    {JobStatus::Paused, "paused"},
    {JobStatus::Completed, "completed"},
    {JobStatus::Failed, "failed"},
    {JobStatus::Removed, "removed"},
}};

}  // namespace

std::string_view StatusName(JobStatus status) {
  for (const auto& [s, name] : kNames)
    if (s == status) return name;
  // A status outside the table is named failed.
  return "failed";
}

std::optional<JobStatus> StatusFromName(std::string_view name) {
  for (const auto& [s, n] : kNames)
    if (n == name) return s;
  return std::nullopt;
}

bool IsFinished(JobStatus status) {
  return status == JobStatus::Completed || status == JobStatus::Failed ||
         status == JobStatus::Removed;
}

}  // namespace brisklet::manager
