#include "download/in_place_download.h"

#include <algorithm>
#include <system_error>

#include "download/block_plan.h"
#include "download/file_name.h"
#include "download/request_headers.h"
#include "download/resume_plan.h"
#include "download/write_buffer.h"

namespace brisklet::download {

namespace {

// What of the file an earlier run left, from its record: the written start of every piece.
std::vector<KeptRange> KeptOf(const ControlRecord& record) {
  std::vector<KeptRange> kept;
  for (const RecordPiece& p : record.pieces) kept.push_back({p.start, p.done, p.id});
  return Disjoint(std::move(kept), 0, record.fileSize);
}

// Every block writes into the one file at its own offset.
class InPlaceSink final : public PieceSink {
 public:
  InPlaceSink(platform::fs::File& file, const std::string& path) : file_(file), path_(path) {}
  platform::fs::File& File() override { return file_; }
  const std::string& Path() const override { return path_; }
  std::int64_t Origin(const Piece& piece) const override { return piece.start; }

 private:
  platform::fs::File& file_;
  const std::string& path_;
};

// The blocks an earlier run wrote stay; the gaps between them are fetched in blocks.
void LayResumed(const ControlRecord& previous, std::int64_t size, FirstPlan& plan) {
  const std::vector<KeptRange> kept = KeptOf(previous);
  const ResumePlan resumed = PlanResume(kept, 0, size, kBlockSize);
  plan.board = ResumeBoard(resumed, kMinSplitPiece);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    plan.already += kept[i].length;
    // Durable as far as the earlier record says of the same bytes.
    std::int64_t durable = 0;
    for (const RecordPiece& p : previous.pieces)
      if (p.start == kept[i].start) durable = std::min(p.durable, kept[i].length);
    plan.recordPieces.push_back({static_cast<std::int64_t>(resumed.keptIds[i]), kept[i].start,
                                 kept[i].start + kept[i].length, kept[i].length, durable});
  }
}

}  // namespace

InPlaceDownload::~InPlaceDownload() { JoinWorkers(); }

Probe InPlaceDownload::ProbeFile(const JobSettings& settings, const std::atomic<bool>& stop) const {
  return ProbeByLength(settings, stop);
}

std::string InPlaceDownload::ServerName(const JobSettings& settings, const Probe& probe) const {
  if (!settings.nameFromServer) return kFallbackFileNameUtf8;
  return SafeFileName(JobFileName(probe.contentDisposition, settings.url));
}

std::vector<platform::http::Header> InPlaceDownload::PieceHeaders(
    const std::string& url, const std::string& range, const std::string& validator) const {
  return InPlaceHeaders(range, validator);
}

Fault InPlaceDownload::Lay(JobLayout& layout, FirstPlan& plan) {
  platform::fs::File& file = layout.state.data;
  file_ = &file;
  path_ = layout.state.dataPath;
  const std::int64_t size = layout.fileSize;
  // A file of another length is not the one the record describes.
  if (layout.previous && file.Size() != size) layout.previous.reset();
  // Afresh: whatever an earlier run left goes (a hole reads as zeros, never as old bytes).
  if ((!layout.previous && !file.SetSize(0)) || !file.SetSize(size))
    return Fault::Write(path_, file.LastError());
  plan.pieceCount = BlockCount(size);
  plan.connections = ThreadLimit(std::max(layout.settings.threads, 1), plan.pieceCount);
  plan.attempts = layout.settings.blockAttempts;
  if (layout.previous)
    LayResumed(*layout.previous, size, plan);
  else
    plan.board = std::make_unique<RangeBoard>(BlockPieces(size), kMinSplitPiece);
  return {};
}

KeeperOptions InPlaceDownload::Keeping(platform::fs::File& data) const {
  // Saved at every gathered write (each is over half a buffer): after a kill a later run
  // fetches again only what waited in the write buffers.
  return {.syncData = [&data] { return data.Sync(); },
          .mergeWhole = true,
          .saveStep = static_cast<std::int64_t>(kWriteBufferBytes / 2)};
}

bool InPlaceDownload::Launch(std::function<void()> work) {
  try {
    threads_.emplace_back(std::move(work));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void InPlaceDownload::JoinWorkers() {
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
  threads_.clear();
}

std::int64_t InPlaceDownload::WholePieces(const RangeBoard& board, std::int64_t pieceCount,
                                          std::int64_t fileSize) const {
  return board.AllDone() ? pieceCount : board.DoneBytes() / kBlockSize;
}

std::unique_ptr<PieceSink> InPlaceDownload::OpenPiece(std::size_t id, Fault& fault) {
  return std::make_unique<InPlaceSink>(*file_, path_);
}

}  // namespace brisklet::download
