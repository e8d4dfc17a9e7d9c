/*
 * Carries one request through the step calls of ApiSession. Open, SetTimeouts and the other
 * setters fill one TransferOptions, and OpenRequest builds its URL from what Connect stored, so
 * Connect must come before OpenRequest. SendRequest hands the options to Transfer, which runs the
 * whole exchange in one call, collects the body into body_ and leaves the status, headers and
 * error in result_. ReceiveResponse, ReadData and QueryHeaders only report from those two members.
 * Open clears every option, so it comes before the setters.
 */
#include "platform/http/api_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/http/request_text.h"

namespace brisklet::platform::http {
namespace {

// Any failure of curl_url_get, including a part the address lacks, gives an empty string, which
// the callers treat as "none". libcurl's copy is freed before returning.
std::string PartOf(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

bool ApiSession::CrackUrl(std::string_view url, CrackedUrl& parts) {
  // curl_url_cleanup frees the handle on every return path, the early failures included.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  // A pasted address ("https://h/安装包/a b.exe") is cracked in its encoded form, as the
  // request will carry it.
  std::string text = EncodeUrl(url);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return false;
  std::string scheme = PartOf(handle.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return false;
  parts.https = scheme == "https";
  // A non-ASCII host in its ASCII (punycode) form: the address built from the parts is ASCII.
  parts.host = PartOf(handle.get(), CURLUPART_HOST, CURLU_PUNYCODE);
  if (parts.host.empty()) return false;
  std::string port = PartOf(handle.get(), CURLUPART_PORT);
  parts.port = port.empty() ? (parts.https ? 443 : 80) : std::atoi(port.c_str());
  std::string path = PartOf(handle.get(), CURLUPART_PATH);
  std::string query = PartOf(handle.get(), CURLUPART_QUERY);
  // Path "/a%20b.exe" with query "x=1" gives "/a%20b.exe?x=1"; an empty path with no query gives
  // "/".
  parts.objectName = (path.empty() ? "/" : path) + (query.empty() ? "" : "?" + query);
  return true;
}

bool ApiSession::Open(std::string_view proxyName) {
  std::string proxy(proxyName);
  // Only an "http=" prefix at the very start is dropped, so "http=p:3128" becomes "p:3128".
  if (proxy.rfind("http=", 0) == 0) proxy.erase(0, 5);
  // Resetting here drops the headers, credentials, URL and flags left by an earlier request on
  // this session.
  options_ = {};
  options_.proxy = proxy;
  options_.maxBodyBytes = kPageBodyLimit;
  return true;
}

bool ApiSession::SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) {
  if (resolveMs < 0 || connectMs < 0 || sendMs < 0 || receiveMs < 0) return false;
  options_.resolveTimeoutMs = resolveMs;
  options_.connectTimeoutMs = connectMs;
  options_.sendTimeoutMs = sendMs;
  options_.receiveTimeoutMs = receiveMs;
  // A receive time-out of zero or less gives 0, which sets no total deadline. Otherwise the
  // positive values add up: 1000, 2000, 3000 and 4000 give 10000.
  options_.totalTimeoutMs = KeptBodyDeadlineMs(options_);
  return true;
}

bool ApiSession::Connect(std::string_view host, int port) {
  // Only stores the host and port; nothing touches the network until SendRequest.
  if (host.empty() || port <= 0 || port > 65535) return false;
  host_ = std::string(host);
  port_ = port;
  return true;
}

bool ApiSession::OpenRequest(std::string_view method, std::string_view objectName, bool secure) {
  if (host_.empty()) return false;
  options_.method = std::string(method);
  objectName_ = std::string(objectName);
  secure_ = secure;
  bool ipv6 = host_.find(':') != std::string::npos;
  options_.url = std::string(secure ? "https://" : "http://") + (ipv6 ? "[" + host_ + "]" : host_) +
                 ":" + std::to_string(port_) + objectName_;
  return true;
}

bool ApiSession::SetCredentials(bool forProxy, std::string_view user, std::string_view password) {
  (forProxy ? options_.proxyUser : options_.serverUser) = std::string(user);
  (forProxy ? options_.proxyPassword : options_.serverPassword) = std::string(password);
  return true;
}

bool ApiSession::SetSecurityFlags(int flags) {
  // SetTls tests these bits against kIgnoreUnknownCa and kIgnoreWrongName.
  options_.ignoredCertErrors = flags;
  return true;
}

bool ApiSession::SetAutomaticCookies(bool) { return true; }

bool ApiSession::DisableRedirects() {
  options_.followRedirects = false;
  return true;
}

bool ApiSession::AddRequestHeaders(std::string_view block) {
  std::size_t from = 0;
  // Lines are split on "\r\n", and the last one needs no terminator. "A: 1\r\nB:  2" adds A="1"
  // and B="2". Headers taken from earlier lines stay in options_ when a later line fails.
  while (from <= block.size()) {
    std::size_t end = block.find("\r\n", from);
    std::string_view line = block.substr(from, end == std::string_view::npos ? end : end - from);
    if (!line.empty()) {
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) return false;
      std::string_view name = line.substr(0, colon);
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (!IsValidHeaderName(name) || !IsValidHeaderValue(value)) return false;
      options_.headers.push_back({std::string(name), std::string(value)});
    }
    if (end == std::string_view::npos) break;
    from = end + 2;
  }
  return true;
}

bool ApiSession::SendRequest(const Bytes& body) {
  // With an empty body hasBody is false, so SetMethod posts only when the method itself is POST.
  options_.hasBody = !body.empty();
  options_.body = body;
  body_.clear();
  readAt_ = 0;
  // Reserves room only for a Content-Length above zero and within kPageBodyLimit. A missing or
  // oversized length reserves nothing. Returning true lets the transfer go on.
  auto onHead = [this](const TransferResult& head) {
    std::int64_t length = std::atoll(head.Header("Content-Length").c_str());
    if (length > 0 && length <= kPageBodyLimit) body_.reserve(static_cast<std::size_t>(length));
    return true;
  };
  result_ = Transfer(
      options_,
      [this](const std::uint8_t* data, std::size_t size) {
        body_.insert(body_.end(), data, data + size);
        return true;
      },
      onHead);
  // Transfer sets the status to 0 when no response head arrived, so any positive status means a
  // response came.
  received_ = result_.status > 0;
  switch (result_.error) {
    case TransferError::None:
      sent_ = true;
      return true;
    case TransferError::Timeout:
    case TransferError::Receive:
      // The request went out; whether anything came back is the next steps' business.
      sent_ = true;
      return true;
    default:
      sent_ = received_;  // a failure after a response (too many redirects) still has one
      return sent_;
  }
}

// A time-out before any answer leaves received_ false even though SendRequest succeeded, so the
// failure lands on this step.
bool ApiSession::ReceiveResponse() { return sent_ && received_; }

bool ApiSession::ReadData(Bytes& piece) {
  piece.clear();
  if (!received_) return false;
  // The first call moves out the whole body at once and sets readAt_ past it. With 500 bytes
  // received, the first call gives all 500 bytes, and the next goes to the end test below with an
  // empty piece.
  if (readAt_ < body_.size()) {
    readAt_ = body_.size();
    piece = std::move(body_);
    body_.clear();
    return true;
  }
  // All bytes handed out: the read fails now if the body was cut short or went silent.
  return result_.error != TransferError::Timeout && result_.error != TransferError::Receive;
}

bool ApiSession::QueryHeaders(std::string& raw) const {
  if (!received_) return false;
  // Each header line in rawHeaders already ends in "\r\n", so the extra pair is the empty line.
  // StartResponse clears the headers at each status line, so only the last response's headers
  // appear.
  raw = result_.statusLine + "\r\n" + result_.rawHeaders + "\r\n";
  return true;
}

}  // namespace brisklet::platform::http
