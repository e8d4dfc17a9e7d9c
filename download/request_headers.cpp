/*
 * Builds the header lines each engine sends and the options of a job's transfers. Each engine's
 * list is a fixed vector in a set order; WithCallerHeaders lays the caller's lines over it, and
 * RequestOptions joins the result with the job's address, proxy and time-outs.
 */
#include "download/request_headers.h"

#include "platform/ascii.h"

namespace brisklet::download {
namespace {

namespace http = platform::http;

const char* const kPartFileUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/55.0.2883.87 Safari/537.36";
const char* const kInPlaceUserAgent =
    "Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)";

}  // namespace

std::vector<http::Header> PartFileHeaders(const std::string& url, const std::string& range,
                                          bool probe, const std::string& validator) {
  std::vector<http::Header> headers = {
      {"Accept", "*/*"}, {"Referer", url}, {"User-Agent", kPartFileUserAgent}};
  // The probe's Range goes after Accept, Referer and User-Agent; a segment's goes first, so a
  // segment sends Range, Accept, Referer, User-Agent, Accept-Language.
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
  if (!range.empty()) headers.push_back({"Range", "bytes=" + range});
  if (!validator.empty()) headers.push_back({"If-Range", validator});
  return headers;
}

std::vector<http::Header> WithCallerHeaders(std::vector<http::Header> engine,
                                            const std::vector<http::Header>& callerHeaders) {
  // Each caller line erases every engine line of its name, in any case, and is appended; the
  // remaining engine lines keep their order. Two caller lines of one name leave only the later:
  // the second pass erases the first.
  for (const http::Header& mine : callerHeaders) {
    auto same = [&](const http::Header& h) {
      return platform::EqualsIgnoreAsciiCase(h.name, mine.name);
    };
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
  // A time-out of zero or less leaves the transfer's own defaults; a positive one sets connecting
  // and receiving alike.
  if (settings.timeoutMs > 0)
    options.connectTimeoutMs = options.receiveTimeoutMs = settings.timeoutMs;
  return options;
}

// The same lines as PartFileHeaders gives, without Range.
std::vector<http::Header> StreamHeaders(const std::string& url) {
  return {{"Accept", "*/*"},
          {"Referer", url},
          {"User-Agent", kPartFileUserAgent},
          {"Accept-Language", "zh-cn"}};
}

}  // namespace brisklet::download
