#pragma once
// What every request of a job is made of: each engine's header lines in its order, the caller's
// lines over them, and the options (proxy, time-outs) of the transfer.
#include <string>
#include <vector>

#include "download/download_job.h"
#include "platform/http/http_transfer.h"

namespace brisklet::download {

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

}  // namespace brisklet::download
