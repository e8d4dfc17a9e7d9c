#pragma once
// Engine 1: the file is made at its full size and fetched in 1 MiB blocks (block_plan.h), each
// written in place by positioned writes. The blocks go on a RangeBoard (range_board.h); the
// job's thread is the Supervisor: it starts threadLimit BlockWorker threads, which take the
// blocks in order and then split what is left, and it gives up connections that stall or lag.
//
// A block reply must be 206 for its range of a file of the probed size (or 200 for a one-block
// file) without content coding, and a block counts only when every one of its bytes arrived:
// a connection that ends early is resumed where it broke off, up to blockAttempts times. The
// blocks land in a hidden temporary file of the save folder that is renamed to "下载文件" (or,
// with JobSettings::nameFromServer, the name engine 0 gives) only when every byte is there,
// never over an existing file; an empty file is complete at once.
#include <atomic>
#include <cstddef>

#include "download/download_job.h"

namespace brisklet::download {

class InPlaceDownload final : public DownloadJob {
 public:
  explicit InPlaceDownload(JobSettings settings);
  ~InPlaceDownload() override;

  struct Transfer;  // what the supervisor shares with its workers

 private:
  JobResult Run() override;
  void Supervise(Transfer& t);
  void BlockWorker(Transfer& t);
  bool FetchPiece(Transfer& t, std::size_t id, std::atomic<bool>& cancel);
};

}  // namespace brisklet::download
