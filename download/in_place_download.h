#pragma once
// Engine 1: the file is made at its full size and fetched in 1 MiB blocks (block_plan.h), each
// written in place by positioned writes into the job's temporary file. Every block is a piece
// of the job's work list; a thread per connection takes the blocks in order and then splits
// what is left (job_work.h).
//
// A block reply must be 206 for its range of a file of the probed size (or 200 for a one-block
// file) without content coding, and a block counts only when every one of its bytes arrived:
// a connection that ends early is resumed where it broke off, up to blockAttempts times. The
// file is named "下载文件" (or, with JobSettings::nameFromServer, the name engine 0 gives)
// only when every byte is there, never over an existing file; an empty file is complete at once.
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "download/job_engine.h"

namespace brisklet::download {

class InPlaceDownload final : public JobEngine {
 public:
  InPlaceDownload() = default;
  ~InPlaceDownload() override;

  Engine Kind() const override { return Engine::InPlace; }
  Probe ProbeFile(const JobSettings& settings, const std::atomic<bool>& stop) const override;
  std::string ServerName(const JobSettings& settings, const Probe& probe) const override;
  std::int64_t StreamSizeHint(const Probe& probe) const override { return -1; }
  std::vector<platform::http::Header> PieceHeaders(const std::string& url, const std::string& range,
                                                   const std::string& validator) const override;
  const char* PieceWord() const override { return "block"; }

  Fault Lay(JobLayout& layout, FirstPlan& plan) override;
  KeeperOptions Keeping(platform::fs::File& data) const override;
  bool Launch(std::function<void()> work) override;
  void JoinWorkers() override;
  std::int64_t WholePieces(const RangeBoard& board, std::int64_t pieceCount,
                           std::int64_t fileSize) const override;
  std::unique_ptr<PieceSink> OpenPiece(std::size_t id, Fault& fault) override;

 private:
  platform::fs::File* file_ = nullptr;  // the job's temporary file (its state owns it)
  std::string path_;
  std::vector<std::thread> threads_;
};

}  // namespace brisklet::download
