/*
 * Cuts a file into touching segment tasks, moves a task to and from its 24-byte form, and turns
 * the tasks into the work list's pieces, clipped to the file.
 */
#include "download/segment_plan.h"

#include <algorithm>

namespace brisklet::download {
namespace {

void PutLe64(Bytes& out, std::int64_t v) {
  auto u = static_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

std::int64_t GetLe64(const Bytes& in, std::size_t at) {
  std::uint64_t u = 0;
  // Reads from the highest byte down, so the first byte lands lowest: the inverse of PutLe64.
  for (int i = 7; i >= 0; --i) u = (u << 8) | in[at + i];
  return static_cast<std::int64_t>(u);
}

}  // namespace

Bytes EncodeSegmentTask(const SegmentTask& task) {
  Bytes out;
  out.reserve(24);
  PutLe64(out, task.start);
  PutLe64(out, task.index);
  PutLe64(out, task.end);
  return out;
}

std::optional<SegmentTask> DecodeSegmentTask(const Bytes& data) {
  // Longer data is accepted; bytes past the 24th are ignored.
  if (data.size() < 24) return std::nullopt;
  return SegmentTask{GetLe64(data, 0), GetLe64(data, 8), GetLe64(data, 16)};
}

std::int64_t PlanSegmentSize(std::int64_t fileSize, int threads) {
  return std::max(kMinSegmentSize, fileSize / std::max(threads, 1));
}

std::vector<SegmentTask> PlanSegments(std::int64_t fileSize, std::int64_t segmentSize) {
  std::vector<SegmentTask> plan;
  std::int64_t pos = 0;
  std::int64_t index = 0;
  // With fileSize 300 and segmentSize 100 the tasks are {0, 1, 100}, {101, 2, 201}, {202, 3, 300}:
  // each end is inclusive, so the next segment starts one past it.
  while (pos + segmentSize < fileSize) {
    plan.push_back({pos, ++index, pos + segmentSize});
    pos += segmentSize + 1;
  }
  plan.push_back({pos, ++index, fileSize});
  return plan;
}

std::int64_t SegmentLength(const SegmentTask& task, std::int64_t fileSize) {
  // Clips the end to the last byte. For {202, 3, 300} and a fileSize of 300: min(300, 299) - 202 +
  // 1 = 98. A last segment starting at fileSize gets 0.
  return std::max<std::int64_t>(0, std::min(task.end, fileSize - 1) - task.start + 1);
}

std::vector<Piece> SegmentPieces(const std::vector<SegmentTask>& plan, std::int64_t fileSize) {
  std::vector<Piece> pieces;
  pieces.reserve(plan.size());
  for (const SegmentTask& task : plan)
    pieces.push_back({task.start, task.start + SegmentLength(task, fileSize)});
  return pieces;
}

}  // namespace brisklet::download
