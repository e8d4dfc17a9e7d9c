#pragma once
// One ranged GET of both engines, checked before a byte is taken as file data: the reply must
// be 206 for the very range asked of a file of the probed size (or 200 when the range is the
// whole file), carry no content coding, and bring exactly the bytes expected. A reply whose
// total size or validator differs from the probe's is from another version of the file. Bytes go to
// the caller's writer as they arrive, so nothing but the transfer's own buffer is held in memory.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/http/http_transfer.h"

namespace brisklet::download {

struct RangeFetch {
  // The request: address, header lines (in this order, Range included), proxy, time-outs.
  platform::http::TransferOptions request;
  std::int64_t start = 0;     // first byte asked
  std::int64_t expected = 0;  // bytes a complete reply brings (0: the range has no byte)
  std::int64_t fileSize = 0;
  std::string validator;  // the probe's ETag or Last-Modified (also sent as If-Range); may be empty
  // When set, asked before each piece of the body goes to the writer: how many of its n bytes
  // the range still wants, and whether it is whole after them. The range may shrink while the
  // reply streams (the work list split it): the reply is complete once the range is whole, and
  // the connection ends there instead of fetching bytes another connection fetches.
  struct Admitted {
    std::size_t bytes = 0;
    bool whole = false;
  };
  std::function<Admitted(std::size_t n)> admit;
};

enum class RangeOutcome {
  Complete,     // `expected` bytes went to the writer (or none were needed and a reply came)
  Failed,       // no usable reply, a wrong status or range, too few or too many bytes: retry
  WriteFailed,  // the writer refused
  Stopped,      // the stop flag was raised
  Changed,      // the server's file is not the one probed: retrying cannot help
};

struct RangeResult {
  RangeOutcome outcome = RangeOutcome::Failed;
  std::int64_t received = 0;  // bytes given to the writer
  int status = 0;
  std::string problem;     // Failed: what was wrong with the reply, in one line ("HTTP 503 …")
  std::string retryAfter;  // the reply's Retry-After value, empty when none
};

// writer(offset from fetch.start, data, n); onBytes(n) after each accepted piece. Blocking.
// `stop` ends the transfer (Stopped): the job's stop flag or a connection's own.
RangeResult FetchRange(
    const RangeFetch& fetch,
    const std::function<bool(std::int64_t, const std::uint8_t*, std::size_t)>& writer,
    const std::function<void(std::int64_t)>& onBytes, const std::atomic<bool>* stop);

// What a transfer's answer says went wrong, in one line: "HTTP 404 Not Found" for a status
// that is no success, the connection error ("Failed to connect to … Connection refused") when
// no answer came; empty when neither (a success, or a transfer the caller stopped).
std::string TransferProblem(const platform::http::TransferResult& r);

// No content coding: an empty Content-Encoding or "identity" in any case.
bool IsIdentityCoding(std::string_view coding);

// The first byte of a "Content-Range: bytes a-b/size" value; -1 when it holds none.
std::int64_t ContentRangeStart(std::string_view value);
// The text after the last "/" of a Content-Range value as a size; -1 when it is empty or not
// a decimal number.
std::int64_t ContentRangeSize(std::string_view value);

}  // namespace brisklet::download
