#pragma once
// The pieces both engines are built from: the probe, the request headers, the retry rule, the
// folders and the names of what a job writes before its file is whole.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "download/download_job.h"
#include "platform/http/http_transfer.h"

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

// The engine's header lines with the caller's (JobSettings::headers): a caller's line replaces
// the engine's line of the same name (any letter case), the others are added at the end.
std::vector<platform::http::Header> WithCallerHeaders(
    std::vector<platform::http::Header> engine,
    const std::vector<platform::http::Header>& callerHeaders);

// Every request of a job: its address, the engine's header lines with the caller's
// (WithCallerHeaders), the caller's proxy (else the environment's, or none with noProxy) and
// time-out.
platform::http::TransferOptions RequestOptions(const JobSettings& settings,
                                               std::vector<platform::http::Header> engineHeaders);

// Engine 0's request, in the order its headers are set: the probe's "Range" after the
// User-Agent, a segment's first. `range` is "a-b". `validator` adds If-Range.
std::vector<platform::http::Header> PartFileHeaders(const std::string& url,
                                                    const std::string& range, bool probe,
                                                    const std::string& validator = {});
// Engine 1's request: its fixed header lines, a fresh copy asked of caches, then the range.
// `range` empty: the probe's request, without Range.
std::vector<platform::http::Header> InPlaceHeaders(const std::string& range,
                                                   const std::string& validator = {});

// The single connection's request: engine 0's headers without a range (and so without any
// content coding asked).
std::vector<platform::http::Header> StreamHeaders(const std::string& url);

// How often a piece is tried and how long to wait between tries.
struct RetryRule {
  int attempts = 1;
  int pauseMs = 0;
  // Waits pauseMs, cut short when `stop` rises; false when it did.
  bool Pause(const std::atomic<bool>& stop) const;
};

// Appends "/" when the path does not end in one and creates the folder with every missing
// parent; true when it exists afterwards.
bool EnsureFolder(std::string& folder);

// A short tag no other job of this machine uses at the same time (process id, a counter and
// the clock), for a job's part folder and temporary file.
std::string UniqueTag();

// The temporary file a job writes in `folder` (ends in "/") until the file is whole: a
// hidden name that holds nothing of the file's own name, so it is never mistaken for the
// download and never too long for the folder.
std::string TemporaryPath(const std::string& folder, const std::string& tag);

// Where a finished file went: the final path, or the errno when it went nowhere.
struct Placed {
  std::string path;
  int error = 0;
};

// The path of the file `name` in `folder`: both the file system's bytes (the job's name is UTF-8
// from its decoding on: download/file_name.h), joined as they are.
std::string PathInFolder(const std::string& folder, const std::string& name);

// Moves the job's finished temporary file to `folder` + `name`, or, when that name is taken,
// to the first free NumberedName (download/file_name.h): a download never replaces a file. Each try
// is one atomic rename that fails on a taken name, so a file that appears meanwhile is never lost
// either.
[[nodiscard]] Placed PlaceFinishedFile(const std::string& temp, const std::string& folder,
                                       const std::string& name);

}  // namespace brisklet::download
