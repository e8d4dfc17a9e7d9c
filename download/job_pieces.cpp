/*
 * Builds both engines' requests: the probes that learn a file's size, validator and disposition,
 * each engine's header lines, and transfer options that lay the caller's headers over them.
 * ProbeByRange asks for byte 0 and reads the total from Content-Range; ProbeByLength asks for the
 * whole file and reads only its headers. A probe whose size is below zero carries a problem text;
 * the remaining helpers pause retries and place files.
 */
#include "download/job_pieces.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "download/file_name.h"
#include "download/range_fetch.h"
#include "platform/ascii.h"
#include "platform/fs/file.h"
#include "platform/fs/folder.h"

namespace brisklet::download {
namespace {

namespace http = platform::http;

const char* const kPartFileUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/55.0.2883.87 Safari/537.36";
const char* const kInPlaceUserAgent =
    "Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)";

// A weak ETag ("W/...") may not be used with If-Range; Last-Modified then stands in.
std::string ValidatorOf(const http::TransferResult& head) {
  // A weak tag (prefix "W/") is skipped; with no Last-Modified either, the result is empty and no
  // If-Range is sent.
  std::string etag = head.Header("ETag");
  if (!etag.empty() && etag.rfind("W/", 0) != 0) return etag;
  return head.Header("Last-Modified");
}

}  // namespace

Probe ProbeByRange(const JobSettings& settings, const std::atomic<bool>& stop) {
  const http::TransferOptions options =
      RequestOptions(settings, PartFileHeaders(settings.url, "0-0", true));
  std::int64_t bodyBytes = 0;
  auto onBody = [&](const std::uint8_t*, std::size_t n) {
    bodyBytes += static_cast<std::int64_t>(n);
    // A 0-0 reply holds one byte, so the callback answers true only while at most one byte has
    // come.
    return bodyBytes <= 1;
  };
  http::TransferResult r = http::Transfer(options, onBody, {}, &stop);
  Probe probe;
  // A stopped probe returns a default Probe, taking nothing from the reply.
  if (stop) return probe;
  probe.fileSize = ContentRangeSize(r.Header("Content-Range"));
  probe.contentDisposition = r.Header("Content-Disposition");
  probe.validator = ValidatorOf(r);
  if (probe.fileSize < 0) {
    probe.problem = TransferProblem(r);
    if (probe.problem.empty())
      probe.problem = "HTTP " + std::to_string(r.status) + " " + r.statusText +
                      " without a size (no Content-Range for a range request)";
    // Any 2xx reply without a size may still be read by one connection as a stream.
    probe.streamable = r.status >= 200 && r.status < 300;
    // Content-Length is given the form of a Content-Range total ("/" and the number); only a plain
    // 200 gives this hint.
    if (r.status == 200) probe.lengthHint = ContentRangeSize("/" + r.Header("Content-Length"));
  }
  return probe;
}

Probe ProbeByLength(const JobSettings& settings, const std::atomic<bool>& stop) {
  const http::TransferOptions options = RequestOptions(settings, InPlaceHeaders(""));
  Probe probe;
  auto onHeaders = [&](const http::TransferResult& head) {
    probe.streamable = head.status >= 200 && head.status < 300;
    // Size, validator and disposition come only from a 2xx reply without content coding: with gzip
    // the length would count the coded bytes, not the file's.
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
  if (stop) probe.fileSize = -1;
  // A known size means the file is fetched in blocks, so streaming is offered only while the size
  // is unknown.
  if (probe.fileSize >= 0) probe.streamable = false;
  if (probe.fileSize < 0) {
    probe.problem = TransferProblem(r);
    if (probe.problem.empty())
      probe.problem = "HTTP " + std::to_string(r.status) + " " + r.statusText +
                      " without a size (no Content-Length, or a content coding)";
  }
  return probe;
}

std::vector<http::Header> PartFileHeaders(const std::string& url, const std::string& range,
                                          bool probe, const std::string& validator) {
  std::vector<http::Header> headers = {
      {"Accept", "*/*"}, {"Referer", url}, {"User-Agent", kPartFileUserAgent}};
  // For a piece, Range leads the list; for a probe, it follows User-Agent. PieceHeaders keeps the
  // engine's order.
  headers.insert(probe ? headers.end() : headers.begin(), {"Range", "bytes=" + range});
  headers.push_back({"Accept-Language", "zh-cn"});
  if (!validator.empty()) headers.push_back({"If-Range", validator});
  return headers;
}

std::vector<http::Header> InPlaceHeaders(const std::string& range, const std::string& validator) {
  std::vector<http::Header> headers = {{"Accept", "*/*"},
                                       {"Accept-Language", "zh-cn"},
                                       {"Accept-Encoding", "gzip, deflate"},
                                       {"User-Agent", kInPlaceUserAgent},
                                       // Reloaded, never from a cache: a stale copy would mix
                                       // two versions of the file.
                                       {"Cache-Control", "no-cache"},
                                       {"Pragma", "no-cache"}};
  // ProbeByLength passes an empty range, so its request asks for the whole file.
  if (!range.empty()) headers.push_back({"Range", "bytes=" + range});
  if (!validator.empty()) headers.push_back({"If-Range", validator});
  return headers;
}

std::vector<http::Header> WithCallerHeaders(std::vector<http::Header> engine,
                                            const std::vector<http::Header>& callerHeaders) {
  for (const http::Header& mine : callerHeaders) {
    auto same = [&](const http::Header& h) {
      return platform::EqualsIgnoreAsciiCase(h.name, mine.name);
    };
    // Engine headers of the same name, in any ASCII case, are removed, then the caller's is
    // appended; of two caller headers with one name, the later stays ("accept" after "Accept"
    // leaves only "accept").
    std::erase_if(engine, same);
    engine.push_back(mine);
  }
  return engine;
}

http::TransferOptions RequestOptions(const JobSettings& settings,
                                     std::vector<http::Header> engineHeaders) {
  http::TransferOptions options;
  options.url = settings.url;
  options.headers = WithCallerHeaders(std::move(engineHeaders), settings.headers);
  options.proxy = settings.proxy;
  // Else the user's proxy settings, as a browser would take them.
  options.environmentProxy = !settings.noProxy;
  // A timeout of zero or less leaves the transfer's own defaults.
  if (settings.timeoutMs > 0)
    options.connectTimeoutMs = options.receiveTimeoutMs = settings.timeoutMs;
  return options;
}

std::vector<http::Header> StreamHeaders(const std::string& url) {
  return {{"Accept", "*/*"},
          {"Referer", url},
          {"User-Agent", kPartFileUserAgent},
          {"Accept-Language", "zh-cn"}};
}

bool RetryRule::Pause(const std::atomic<bool>& stop) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pauseMs);
  // Stop is checked every 5 ms, so a stop ends the pause within about that time; with pauseMs zero
  // or less the loop does not run.
  while (!stop && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return !stop;
}

bool EnsureFolder(std::string& folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return platform::fs::CreateFolders(folder);
}

std::string UniqueTag() {
  static std::atomic<unsigned> counter{0};
  auto clock =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  char tag[64];
  std::snprintf(tag, sizeof tag, "%x-%x-%llx", static_cast<unsigned>(::getpid()),
                counter.fetch_add(1) + 1, clock & 0xFFFFFFULL);
  return tag;
}

std::string TemporaryPath(const std::string& folder, const std::string& tag) {
  return folder + ".brisklet-" + tag + ".part";
}

std::string PathInFolder(const std::string& folder, const std::string& name) {
  return folder + name;
}

Placed PlaceFinishedFile(const std::string& temp, const std::string& folder,
                         const std::string& name) {
  // Beyond this many files of one name something else is wrong; the temporary file stays for
  // the caller to remove.
  constexpr int kMaxNumber = 9999;
  for (int n = 0; n <= kMaxNumber; ++n) {
    const std::string path = PathInFolder(folder, NumberedName(name, n));
    // The rename fails with EEXIST rather than replacing a file, so the loop tries name, "name
    // (1)", "name (2)" and on up to 9999.
    const int error = platform::fs::RenameNoReplace(temp, path);
    if (error == 0) return {path, 0};
    if (error != EEXIST) return {{}, error};
  }
  return {{}, EEXIST};
}

}  // namespace brisklet::download
