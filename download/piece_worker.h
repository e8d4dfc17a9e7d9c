#pragma once
// The loop every connection of both engines runs: a slot in the gate, then a piece from the
// board, fetched by the engine's own way of writing it.
#include <atomic>
#include <cstddef>
#include <functional>

#include "download/connection_gate.h"
#include "download/range_board.h"

namespace brisklet::download {

// Fetches piece `id`; `cancel` is the piece's flag on the board (raised when the connection
// is given up); `pass` the connection's slot. False when the worker is to end.
using FetchPieceFn =
    std::function<bool(std::size_t id, std::atomic<bool>& cancel, ConnectionGate::Pass& pass)>;

// Takes pieces until every byte is done, `stop` rises, or `fetch` returns false. A worker
// waiting for a slot holds no piece, so the others may take or split it meanwhile.
void WorkPieces(RangeBoard& board, ConnectionGate& gate, const std::atomic<bool>& stop,
                const FetchPieceFn& fetch);

}  // namespace brisklet::download
