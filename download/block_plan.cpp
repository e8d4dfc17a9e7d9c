/*
 * Cuts a file into 1 MiB blocks numbered from 1 and turns them into work-list pieces.
 */
#include "download/block_plan.h"

#include <algorithm>

namespace brisklet::download {

std::int64_t BlockCount(std::int64_t fileSize) {
  // For example, 2,500,000 bytes gives 2 full blocks plus a remainder, so 3 blocks; 0 bytes gives
  // 0 blocks.
  return fileSize / kBlockSize + (fileSize % kBlockSize != 0 ? 1 : 0);
}

BlockRange BlockOf(std::int64_t n, std::int64_t fileSize) {
  std::int64_t start = (n - 1) * kBlockSize;
  std::int64_t end = n == BlockCount(fileSize) ? fileSize : n * kBlockSize - 1;
  return {start, end};
}

std::int64_t BlockLength(std::int64_t n, std::int64_t fileSize) {
  BlockRange r = BlockOf(n, fileSize);
  // Clamping the end to fileSize−1 counts the last block exactly: 2,500,000 − 2,097,152 = 402,848
  // bytes.
  return std::max<std::int64_t>(0, std::min(r.end, fileSize - 1) - r.start + 1);
}

int ThreadLimit(int threads, std::int64_t blockCount) {
  return static_cast<int>(std::min<std::int64_t>(threads, blockCount));
}

std::vector<Piece> BlockPieces(std::int64_t fileSize) {
  std::vector<Piece> pieces;
  for (std::int64_t n = 1; n <= BlockCount(fileSize); ++n) {
    const std::int64_t start = BlockOf(n, fileSize).start;
    pieces.push_back({start, start + BlockLength(n, fileSize)});
  }
  return pieces;
}

}  // namespace brisklet::download
