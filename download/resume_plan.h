#pragma once
// The work list of a run that continues an earlier one: the ranges whose bytes are already on
// disk become done pieces, the gaps between them queued pieces, cut so that the connections
// start side by side as on a first run.
#include <cstdint>
#include <memory>
#include <vector>

#include "download/range_board.h"

namespace brisklet::download {

// Bytes [start, start + length) are on disk. `oldId`: the piece of the earlier run that holds
// them (engine 0 finds its part file by it).
struct KeptRange {
  std::int64_t start = 0;
  std::int64_t length = 0;
  std::int64_t oldId = 0;
};

struct ResumePlan {
  std::vector<Piece> pieces;  // tile [0, fileSize) in file order
  std::vector<bool> done;     // per piece: its bytes are on disk already
  // Per kept range (in the order given): the piece id it became.
  std::vector<std::size_t> keptIds;
};

// `kept`: sorted by start, not overlapping, all at or after `from`. [0, from) is done as one
// piece (engine 0's bytes already joined). A gap is cut where a multiple of `unit` falls in it.
ResumePlan PlanResume(const std::vector<KeptRange>& kept, std::int64_t from, std::int64_t fileSize,
                      std::int64_t unit);

// The board over the plan's pieces, with the done ones done and the rest queued in file order.
std::unique_ptr<RangeBoard> ResumeBoard(const ResumePlan& plan, std::int64_t minPiece);

// Sorts the ranges and drops every one that overlaps an earlier one or lies before `from`, or
// holds no byte; what is left is fit for PlanResume.
std::vector<KeptRange> Disjoint(std::vector<KeptRange> kept, std::int64_t from,
                                std::int64_t fileSize);

}  // namespace brisklet::download
