/*
 * Fills a Probe from the first reply of a job. The range probe reads the total from Content-Range;
 * lacking it, it records why and whether a success status still allows streaming. The length probe
 * trusts only the Content-Length of an unencoded 2xx reply.
 */
#include "download/probe.h"

#include "download/range_fetch.h"
#include "download/request_headers.h"

namespace brisklet::download {
namespace {

namespace http = platform::http;

// A weak ETag ("W/...") may not be used with If-Range; Last-Modified then stands in.
std::string ValidatorOf(const http::TransferResult& head) {
  std::string etag = head.Header("ETag");
  // rfind at position 0 only tests the prefix, so any ETag beginning with "W/" falls through to
  // Last-Modified.
  if (!etag.empty() && etag.rfind("W/", 0) != 0) return etag;
  return head.Header("Last-Modified");
}

}  // namespace

Probe ProbeByRange(const JobSettings& settings, const std::atomic<bool>& stop) {
  const http::TransferOptions options =
      RequestOptions(settings, PartFileHeaders(settings.url, "0-0", true));
  std::int64_t bodyBytes = 0;
  // Returning false once more than one byte has arrived cuts the body short, so a server that
  // sends the whole file instead of byte 0 costs one chunk.
  auto onBody = [&](const std::uint8_t*, std::size_t n) {
    bodyBytes += static_cast<std::int64_t>(n);
    return bodyBytes <= 1;
  };
  http::TransferResult r = http::Transfer(options, onBody, {}, &stop);
  Probe probe;
  // A stopped probe returns the defaults: size -1 and no problem text.
  if (stop) return probe;
  probe.fileSize = ContentRangeSize(r.Header("Content-Range"));
  probe.contentDisposition = r.Header("Content-Disposition");
  probe.validator = ValidatorOf(r);
  if (probe.fileSize < 0) {
    probe.problem = TransferProblem(r);
    if (probe.problem.empty())
      probe.problem = "HTTP " + std::to_string(r.status) + " " + r.statusText +
                      " without a size (no Content-Range for a range request)";
    probe.streamable = r.status >= 200 && r.status < 300;
    // The "/" prefix lets ContentRangeSize read a bare Content-Length as the text after the last
    // slash.
    if (r.status == 200) probe.lengthHint = ContentRangeSize("/" + r.Header("Content-Length"));
  }
  return probe;
}

Probe ProbeByLength(const JobSettings& settings, const std::atomic<bool>& stop) {
  const http::TransferOptions options = RequestOptions(settings, InPlaceHeaders(""));
  Probe probe;
  auto onHeaders = [&](const http::TransferResult& head) {
    probe.streamable = head.status >= 200 && head.status < 300;
    if (head.status >= 200 && head.status < 300 &&
        IsIdentityCoding(head.Header("Content-Encoding"))) {
      probe.fileSize = ContentRangeSize("/" + head.Header("Content-Length"));
      probe.validator = ValidatorOf(head);
      probe.contentDisposition = head.Header("Content-Disposition");
    }
    return false;
  };
  const http::TransferResult r = http::Transfer(
      options, [](const std::uint8_t*, std::size_t) { return false; }, onHeaders, &stop);
  // A stop voids any size seen, and a sized reply is never marked streamable, since streamable
  // means success without a usable size.
  if (stop) probe.fileSize = -1;
  if (probe.fileSize >= 0) probe.streamable = false;
  if (probe.fileSize < 0) {
    probe.problem = TransferProblem(r);
    if (probe.problem.empty())
      probe.problem = "HTTP " + std::to_string(r.status) + " " + r.statusText +
                      " without a size (no Content-Length, or a content coding)";
  }
  return probe;
}

}  // namespace brisklet::download
