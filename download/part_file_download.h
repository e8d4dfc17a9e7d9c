#pragma once
// Engine 0: the file is cut into segments (segment_plan.h) that go on a RangeBoard
// (range_board.h); one task per connection on the worker pool takes pieces from it (the
// segments in order, then splits of what is left), each into a part file of its own, and the
// parts are joined in offset order into the final file. The job runs on its own thread: probe,
// plan, name, part folder, submission, wait (watching the connections), join.
//
// Each job has a part folder of its own (the name plus a unique tag) and clears only that, so
// two jobs of the same name never meet. The join writes into a hidden temporary file in the
// save folder that becomes the final file only when every part was there with exactly its
// bytes: nothing under the file's name until it is whole.
#include <atomic>
#include <cstddef>
#include <memory>

#include "download/connection_gate.h"
#include "download/download_job.h"
#include "download/job_state.h"
#include "download/segment_plan.h"
#include "pool/worker_pool.h"

namespace brisklet::download {

class PartFileDownload final : public DownloadJob {
 public:
  // The pool runs the segment tasks; it is started with the job's thread count when it is not
  // running yet, and must outlive the job.
  PartFileDownload(JobSettings settings, pool::WorkerPool& pool);
  ~PartFileDownload() override;

  // The segment size the plan used; 0 before the probe.
  std::int64_t SegmentSize() const { return segmentSize_.load(); }

  struct Shared;  // what the job shares with its segment tasks

 private:
  JobResult Run() override;
  JobResult Fetch(Shared& shared, const std::string& saveFolder, JobState& state,
                  const std::string& name, std::int64_t joined);
  void SegmentWorker(Shared& shared);
  bool FetchPiece(Shared& shared, std::size_t id, std::atomic<bool>& cancel,
                  ConnectionGate::Pass& pass);

  pool::WorkerPool& pool_;
  std::atomic<std::int64_t> segmentSize_{0};
};

}  // namespace brisklet::download
