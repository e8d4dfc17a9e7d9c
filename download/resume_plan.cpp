/*
 * Turns the ranges kept on disk into a tiling of the file: done pieces for the kept bytes, undone
 * pieces for the gaps between them. The plan's pieces then seed a RangeBoard. Disjoint trims a raw
 * list of ranges to what PlanResume expects.
 */
#include "download/resume_plan.h"

#include <algorithm>

namespace brisklet::download {

ResumePlan PlanResume(const std::vector<KeptRange>& kept, std::int64_t from, std::int64_t fileSize,
                      std::int64_t unit) {
  ResumePlan plan;
  auto add = [&](std::int64_t start, std::int64_t end, bool done) {
    plan.pieces.push_back({start, end});
    plan.done.push_back(done);
  };
  auto gap = [&](std::int64_t start, std::int64_t end) {
    while (start < end) {
      // With unit 100 the gap [150, 420) becomes [150, 200), [200, 300), [300, 400), [400, 420); a
      // unit of 0 or less leaves the gap whole.
      const std::int64_t next = unit > 0 ? (start / unit + 1) * unit : end;
      add(start, std::min(next, end), false);
      start = std::min(next, end);
    }
  };
  if (from > 0) add(0, from, true);
  std::int64_t at = from;
  for (const KeptRange& k : kept) {
    gap(at, k.start);
    // Taken before the add, so it is the index of the kept range's own piece.
    plan.keptIds.push_back(plan.pieces.size());
    add(k.start, k.start + k.length, true);
    at = k.start + k.length;
  }
  gap(at, fileSize);
  return plan;
}

std::unique_ptr<RangeBoard> ResumeBoard(const ResumePlan& plan, std::int64_t minPiece) {
  return std::make_unique<RangeBoard>(plan.pieces, minPiece, plan.done);
}

std::vector<KeptRange> Disjoint(std::vector<KeptRange> kept, std::int64_t from,
                                std::int64_t fileSize) {
  std::sort(kept.begin(), kept.end(),
            [](const KeptRange& a, const KeptRange& b) { return a.start < b.start; });
  std::vector<KeptRange> out;
  std::int64_t at = from;
  for (const KeptRange& k : kept) {
    // Ranges are sorted by start, so of two that overlap the one starting lower stays.
    if (k.length <= 0 || k.start < at || k.start + k.length > fileSize) continue;
    out.push_back(k);
    at = k.start + k.length;
  }
  return out;
}

}  // namespace brisklet::download
