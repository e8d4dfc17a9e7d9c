/*
 * Runs one connection's loop. The worker's single cancel flag is lowered before each claim, so a
 * flag raised for an earlier piece never carries over.
 */
#include "download/piece_worker.h"

#include <chrono>
#include <optional>

namespace brisklet::download {

void WorkPieces(RangeBoard& board, ConnectionGate& gate, const std::atomic<bool>& stop,
                const FetchPieceFn& fetch) {
  std::atomic<bool> cancel{false};
  while (!stop) {
    cancel = false;
    ConnectionGate::Pass pass = gate.Enter(stop);
    if (!pass) return;
    std::optional<Claim> claim = board.Take(&cancel);
    if (!claim) {
      if (board.AllDone()) return;
      // The slot goes back before the wait, so another worker can connect while this one sleeps up
      // to 100 ms for a piece to free up.
      pass = {};
      (void)board.WaitForWork(std::chrono::milliseconds(100));
      continue;
    }
    if (!fetch(claim->id, cancel, pass)) {
      board.Leave(claim->id);  // its cancel flag ends with this frame
      return;
    }
  }
}

}  // namespace brisklet::download
