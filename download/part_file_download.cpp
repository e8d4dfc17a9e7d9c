#include "download/part_file_download.h"

#include <algorithm>
#include <cerrno>

#include "download/file_name.h"
#include "download/file_placing.h"
#include "download/request_headers.h"
#include "download/resume_plan.h"
#include "download/segment_plan.h"
#include "platform/fs/folder.h"

namespace brisklet::download {

namespace {

std::string PartPath(const std::string& folder, std::int64_t index) {
  return folder + std::to_string(index) + ".ling";
}

// The work list of a run that continues `record`'s: every part an earlier run left (whole as
// "<n>.ling" or begun as "<n>.ling.tmp") keeps its bytes as a done piece under the part number
// of its new piece; the gaps are fetched in pieces cut at multiples of `unit`. Within the same
// boot every byte a part holds counts (a killed process loses nothing written); after a reboot
// only the bytes the record names as durable. The kept parts move to a fresh folder that then
// replaces the part folder, so nothing else of the earlier run (a part joined just before a
// kill, a part of a piece it gave up) can ever be taken for a part of this run.
ResumePlan ResumeParts(const ControlRecord& record, const std::string& partsRoot,
                       const std::string& folder, std::int64_t unit) {
  const bool sameBoot = !record.bootId.empty() && record.bootId == CurrentBootId();
  std::vector<KeptRange> kept;
  for (const RecordPiece& p : record.pieces) {
    if (p.done == 0) continue;  // nothing of it was written
    const std::string part = PartPath(folder, p.id + 1);
    std::int64_t size = platform::fs::FileSize(part);
    if (size < 0) size = platform::fs::FileSize(part + ".tmp");
    const std::int64_t trusted = sameBoot ? p.end - p.start : p.durable;
    const std::int64_t length = std::min(size, trusted);
    if (length > 0) kept.push_back({p.start, length, p.id});
  }
  kept = Disjoint(std::move(kept), record.joined, record.fileSize);
  ResumePlan plan = PlanResume(kept, record.joined, record.fileSize, unit);
  std::string next = folder;
  next.insert(next.size() - 1, ".next");  // a sibling: "<name>.<key>.next/"
  platform::fs::RemoveTreeInside(partsRoot, next);
  std::string made = next;
  const bool staged = EnsureFolder(made);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::size_t id = plan.keptIds[i];
    const std::string part = PartPath(folder, kept[i].oldId + 1);
    const std::string from = platform::fs::FileSize(part) >= 0 ? part : part + ".tmp";
    const std::string to = PartPath(next, static_cast<std::int64_t>(id) + 1);
    if (!staged || !platform::fs::RenameFile(from, to) ||
        !platform::fs::TruncateFile(to, kept[i].length))
      plan.done[id] = false;  // fetched again
  }
  platform::fs::RemoveTreeInside(partsRoot, folder);
  if (!staged || !platform::fs::RenameFile(next.substr(0, next.size() - 1),
                                           folder.substr(0, folder.size() - 1))) {
    for (std::size_t id : plan.keptIds) plan.done[id] = false;  // nothing kept after all
    platform::fs::RemoveTreeInside(partsRoot, next);
  }
  return plan;
}

// A piece streams into "<n>.ling.tmp", which becomes "<n>.ling" only when it holds exactly
// the piece's delivered bytes: a part file always means a done piece (whole, or the shorter
// piece a given-up connection left).
class PartSink final : public PieceSink {
 public:
  PartSink(std::string part, platform::fs::File file)
      : part_(std::move(part)), temp_(part_ + ".tmp"), file_(std::move(file)) {}

  platform::fs::File& File() override { return file_; }
  const std::string& Path() const override { return temp_; }
  std::int64_t Origin(const Piece&) const override { return 0; }
  Fault Whole() override { return Keep(); }
  Fault GiveBack(std::int64_t delivered) override {
    if (delivered > 0) return Keep();
    platform::fs::RemoveFile(temp_);
    return {};
  }
  void Abandon(bool keep) override {
    if (!keep) platform::fs::RemoveFile(temp_);
  }

 private:
  Fault Keep() {
    int error = 0;
    if (!file_.Close()) error = file_.LastError();
    if (error == 0 && !platform::fs::RenameFile(temp_, part_)) error = errno;
    if (error == 0) return {};
    platform::fs::RemoveFile(temp_);
    return Fault::Write(temp_, error);
  }

  const std::string part_, temp_;
  platform::fs::File file_;
};

}  // namespace

// Joins the parts, in offset order, into the job's temporary file while the download runs: a
// part is appended (and removed) as soon as it and every part before it are on disk, so little
// copying is left when the last piece arrives. Pieces split off later have higher part numbers
// but join where their bytes belong.
class PartMerger {
 public:
  // `out` is the job's temporary file, open (the job's state owns it); its first `joined` bytes
  // were joined by an earlier run.
  PartMerger(const RangeBoard& board, std::int64_t fileSize, std::string partFolder,
             std::string temp, platform::fs::File& out, std::int64_t joined)
      : board_(board),
        fileSize_(fileSize),
        partFolder_(std::move(partFolder)),
        temp_(std::move(temp)),
        out_(out),
        next_(joined) {
    if (!out_.ContinueAt(joined)) fault_ = Fault::Write(temp_, out_.LastError());
  }
  // Why the file cannot be joined into, when it cannot.
  Fault Problem() const { return fault_; }
  // Learns of every part joined from now on (may be null).
  void Follow(RecordKeeper* keeper) { keeper_ = keeper; }

  // Appends every done part that is next in order; the first fault stays.
  Fault AppendReady() {
    while (!fault_ && next_ < fileSize_) {
      std::optional<Claim> done = board_.DoneAt(next_);
      if (!done) break;  // not here yet
      const std::string part = PartPath(partFolder_, static_cast<std::int64_t>(done->id) + 1);
      const std::int64_t length = done->piece.Length();
      if (platform::fs::FileSize(part) != length) {
        fault_ = Fault::Write(part, ENOENT);  // a done piece always has its part: it was removed
        break;
      }
      if (!out_.AppendFile(part, length)) {
        fault_ = Fault::Write(temp_, out_.LastError());
        break;
      }
      // The record says the part is joined before the part goes: a kill in between joins it
      // again from the part, never loses it.
      if (keeper_) keeper_->Joined(out_.AppendedSize(), done->piece.start);
      platform::fs::RemoveFile(part);
      next_ += length;
    }
    return fault_;
  }

  // Appends what is left; no fault when the file then holds every byte.
  Fault Finish() {
    if (Fault fault = AppendReady()) return fault;
    if (next_ != fileSize_ || !board_.AllDone() || out_.AppendedSize() != fileSize_)
      return Fault::Write(temp_, 0);
    return {};
  }

 private:
  const RangeBoard& board_;
  const std::int64_t fileSize_;
  const std::string partFolder_, temp_;
  platform::fs::File& out_;
  std::int64_t next_ = 0;  // the first byte not yet joined
  RecordKeeper* keeper_ = nullptr;
  Fault fault_;
};

PartFileDownload::PartFileDownload(pool::WorkerPool& pool) : pool_(pool) {}

PartFileDownload::~PartFileDownload() = default;

Probe PartFileDownload::ProbeFile(const JobSettings& settings,
                                  const std::atomic<bool>& stop) const {
  return ProbeByRange(settings, stop);
}

std::string PartFileDownload::ServerName(const JobSettings& settings, const Probe& probe) const {
  return SafeFileName(JobFileName(probe.contentDisposition, settings.url));
}

std::vector<platform::http::Header> PartFileDownload::PieceHeaders(
    const std::string& url, const std::string& range, const std::string& validator) const {
  return PartFileHeaders(url, range, false, validator);
}

Fault PartFileDownload::Lay(JobLayout& layout, FirstPlan& plan) {
  const int threads = layout.settings.threads;
  pool_.Start(threads);  // a running pool keeps its limits
  partsRoot_ = PartsRoot(layout.settings.cacheFolder);
  // The job's own folder, named by its state's tag: the next run of the same download finds
  // it, another job at the same time has another tag. A very long name is left out, so the
  // folder's name stays within the file system's limit.
  partFolder_ =
      (layout.name.size() <= 100 ? PathInFolder(partsRoot_, layout.name) + "." : partsRoot_) +
      layout.state.tag + "/";
  std::optional<ControlRecord>& previous = layout.previous;
  if (previous && layout.state.data.Size() < previous->joined) previous.reset();
  if (!previous) platform::fs::RemoveTreeInside(partsRoot_, partFolder_);  // afresh
  if (!EnsureFolder(partFolder_)) return Fault::Write(partFolder_, errno);
  // The earlier run's plan, so its parts fit whatever the thread count is now.
  segmentSize_ = previous && previous->segmentSize > 0 ? previous->segmentSize
                                                       : PlanSegmentSize(layout.fileSize, threads);
  plan.attempts = layout.settings.segmentAttempts;
  if (previous) {
    if (Fault fault = LayResumed(*previous, layout.fileSize, plan)) return fault;
  } else {
    const std::vector<SegmentTask> segments = PlanSegments(layout.fileSize, segmentSize_);
    plan.pieceCount = static_cast<std::int64_t>(segments.size());
    plan.board =
        std::make_unique<RangeBoard>(SegmentPieces(segments, layout.fileSize), kMinSplitPiece);
  }
  // One task per connection: each takes segments in order, then splits what is left.
  plan.connections =
      static_cast<int>(std::min<std::int64_t>(std::max(threads, 1), plan.pieceCount));
  merger_ = std::make_unique<PartMerger>(*plan.board, layout.fileSize, partFolder_,
                                         layout.state.dataPath, layout.state.data, joined_);
  return merger_->Problem();
}

// Continues the earlier run's parts: the joined bytes and every kept part count as done.
Fault PartFileDownload::LayResumed(const ControlRecord& previous, std::int64_t fileSize,
                                   FirstPlan& plan) {
  joined_ = previous.joined;
  joinedDurable_ = std::min(previous.joinedDurable, joined_);
  plan.already = joined_;
  const ResumePlan resumed = ResumeParts(previous, partsRoot_, partFolder_, segmentSize_ + 1);
  std::string folder = partFolder_;
  if (!EnsureFolder(folder))  // replaced by the kept parts' folder, or gone if that failed
    return Fault::Write(folder, errno);
  plan.board = ResumeBoard(resumed, kMinSplitPiece);
  plan.pieceCount = static_cast<std::int64_t>(resumed.pieces.size());
  for (std::size_t id = 0; id < resumed.pieces.size(); ++id) {
    const Piece& p = resumed.pieces[id];
    if (!resumed.done[id] || p.end <= joined_) continue;
    plan.already += p.Length();
    plan.recordPieces.push_back({static_cast<std::int64_t>(id), p.start, p.end, p.Length(), 0});
  }
  return {};
}

void PartFileDownload::FillRecord(ControlRecord& record) const {
  record.segmentSize = segmentSize_;
  record.joined = joined_;
  record.joinedDurable = joinedDurable_;
}

KeeperOptions PartFileDownload::Keeping(platform::fs::File& data) const {
  // Only the joined file is synced: the parts are removed once joined, and syncing them would
  // write every byte to disk twice. After a reboot the joined bytes are what is kept.
  return {.syncData = [&data] { return data.Sync(); }, .piecesDurable = false};
}

void PartFileDownload::Attach(RecordKeeper* keeper) { merger_->Follow(keeper); }

bool PartFileDownload::Launch(std::function<void()> work) {
  // A closure the pool refuses is dropped, and what it holds with it.
  return pool_.SubmitClosure(std::move(work)) > 0;
}

std::int64_t PartFileDownload::WholePieces(const RangeBoard& board, std::int64_t pieceCount,
                                           std::int64_t fileSize) const {
  if (board.AllDone()) return pieceCount;
  return board.DoneBytes() * pieceCount / std::max<std::int64_t>(fileSize, 1);
}

std::unique_ptr<PieceSink> PartFileDownload::OpenPiece(std::size_t id, Fault& fault) {
  const std::string part = PartPath(partFolder_, static_cast<std::int64_t>(id) + 1);
  platform::fs::File file = platform::fs::File::Create(part + ".tmp");
  if (!file.IsOpen()) {
    fault = Fault::Write(part + ".tmp", file.LastError());
    return nullptr;
  }
  return std::make_unique<PartSink>(part, std::move(file));
}

Fault PartFileDownload::Tick() { return merger_->AppendReady(); }

Fault PartFileDownload::Complete() { return merger_->Finish(); }

void PartFileDownload::Close(bool keep) {
  merger_.reset();
  if (!keep && !partFolder_.empty()) platform::fs::RemoveTreeInside(partsRoot_, partFolder_);
}

}  // namespace brisklet::download
