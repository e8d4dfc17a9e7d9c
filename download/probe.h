#pragma once
// The first request of a job: whether the file has a size, a name and a validator.
#include <atomic>
#include <cstdint>
#include <string>

#include "download/download_job.h"

namespace brisklet::download {

// What a probe learned about the file.
struct Probe {
  std::int64_t fileSize = -1;  // -1: no size, so no file data
  std::string contentDisposition;
  // The reply's strong ETag, else its Last-Modified: sent as If-Range so that a file replaced
  // on the server is not joined from two versions. Empty when the server gave neither.
  std::string validator;
  std::string problem;  // no size: why, in one line (HTTP status, connection error, no length)
  // A success status came without a usable size or range: the file is there, one streamed
  // connection can fetch it (DownloadJob::StreamSingle).
  bool streamable = false;
  std::int64_t lengthHint = -1;  // that reply's Content-Length, when it had one
};

// Engine 0: a range of one byte; the size is the text after the last "/" of Content-Range. A
// server that ignores ranges answers with the whole file, so the body is never read past its
// first bytes.
Probe ProbeByRange(const JobSettings& settings, const std::atomic<bool>& stop);
// Engine 1: a plain GET whose body is never read; the size is its Content-Length (no success
// status, no length or a content coding: no size).
Probe ProbeByLength(const JobSettings& settings, const std::atomic<bool>& stop);

}  // namespace brisklet::download
