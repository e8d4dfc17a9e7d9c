#pragma once
// Engine 0: the file is cut into segments (segment_plan.h), the pieces of the job's work list;
// one task per connection on the worker pool takes pieces (the segments in order, then splits
// of what is left: job_work.h), each into a part file of its own, and the parts are joined in
// offset order into the job's temporary file while the download runs.
//
// Each job has a part folder of its own (the name plus its state's tag) and clears only that,
// so two jobs of the same name never meet. The temporary file becomes the final file only when
// every part was there with exactly its bytes: nothing under the file's name until it is whole.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

#include "download/job_engine.h"
#include "pool/worker_pool.h"

namespace brisklet::download {

class PartMerger;

class PartFileDownload final : public JobEngine {
 public:
  // The pool runs the segment tasks; it is started with the job's thread count when it is not
  // running yet, and must outlive the job.
  explicit PartFileDownload(pool::WorkerPool& pool);
  ~PartFileDownload() override;

  // The segment size the plan used; 0 before the probe.
  std::int64_t SegmentSize() const { return segmentSize_.load(); }

  Engine Kind() const override { return Engine::PartFiles; }
  Probe ProbeFile(const JobSettings& settings, const std::atomic<bool>& stop) const override;
  std::string ServerName(const JobSettings& settings, const Probe& probe) const override;
  std::int64_t StreamSizeHint(const Probe& probe) const override { return probe.lengthHint; }
  std::vector<platform::http::Header> PieceHeaders(const std::string& url, const std::string& range,
                                                   const std::string& validator) const override;
  const char* PieceWord() const override { return "segment"; }

  Fault Lay(JobLayout& layout, FirstPlan& plan) override;
  void FillRecord(ControlRecord& record) const override;
  KeeperOptions Keeping(platform::fs::File& data) const override;
  void Attach(RecordKeeper* keeper) override;
  bool Launch(std::function<void()> work) override;
  std::int64_t WholePieces(const RangeBoard& board, std::int64_t pieceCount,
                           std::int64_t fileSize) const override;
  std::unique_ptr<PieceSink> OpenPiece(std::size_t id, Fault& fault) override;
  Fault Tick() override;
  Fault Complete() override;
  void Close(bool keep) override;

 private:
  Fault LayResumed(const ControlRecord& previous, std::int64_t fileSize, FirstPlan& plan);

  pool::WorkerPool& pool_;
  std::atomic<std::int64_t> segmentSize_{0};
  std::string partsRoot_;
  std::string partFolder_;   // ends in "/"; empty until laid out
  std::int64_t joined_ = 0;  // bytes an earlier run joined into the temporary file
  std::int64_t joinedDurable_ = 0;
  std::unique_ptr<PartMerger> merger_;
};

}  // namespace brisklet::download
