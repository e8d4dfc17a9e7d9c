#pragma once
// One HTTP exchange over libcurl, with the body streamed to the caller as it arrives.
//
// This is the platform's single way onto the network: the request object of net/, the page
// fetches and both download engines are built on it. Connections, DNS results and TLS
// sessions are reused across calls and threads (an idle-handle pool lends each connection to
// one thread at a time), so a later request to the same server pays no new handshake.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"

namespace brisklet::platform::http {

struct Header {
  std::string name;
  std::string value;
};

enum class TransferError {
  None,
  Resolve,  // the host name did not resolve
  Connect,  // no connection could be made (refused, unreachable, TLS handshake failed)
  Send,     // the request could not be sent
  Timeout,  // no answer, or no progress, within the time-out
  Receive,  // the connection broke while the answer was read
  Aborted,  // the caller's sink or abort flag stopped the transfer
  Other,
};

// Certificate errors a request may choose to ignore (the flags of the request object's option
// 4). libcurl checks the chain as one thing and the name as another, so: kIgnoreUnknownCa turns
// the chain check off (with it expiry and usage, which libcurl cannot check apart from the
// chain), kIgnoreWrongName the name check; kIgnoreWrongUsage and kIgnoreExpired alone change
// nothing. The process-wide TlsPolicy (tls_policy.h) may switch every check off.
inline constexpr int kIgnoreUnknownCa = 0x0100;
inline constexpr int kIgnoreWrongUsage = 0x0200;
inline constexpr int kIgnoreWrongName = 0x1000;
inline constexpr int kIgnoreExpired = 0x2000;
inline constexpr int kIgnoreAllCertErrors = 0x3300;

// A body past this size is not kept by the fetches that keep bodies (pages, answers of
// services): the exchange fails as a body cut short does. The engines stream and have none.
inline constexpr std::int64_t kPageBodyLimit = 16 * 1024 * 1024;

struct TransferOptions {
  std::string method = "GET";
  // http:// or https:// only (request_text.h); any other address fails as an unreachable one
  // does, and so does a redirect to another scheme. GBK; encoded with EncodeUrl on the way out.
  std::string url;
  // Sent as given, in this order; libcurl adds only Host. A name or value that would add lines
  // of its own (request_text.h) fails the exchange (Send) before anything is sent.
  // Proxy-Authorization goes to the proxy alone, never to the server, and only with a proxy.
  std::vector<Header> headers;
  bool hasBody = false;
  Bytes body;
  // Milliseconds; 0 = no limit. receiveTimeoutMs bounds the wait for each piece of the answer.
  int resolveTimeoutMs = 0;
  int connectTimeoutMs = 60000;
  int sendTimeoutMs = 30000;
  int receiveTimeoutMs = 30000;
  // The whole exchange, redirects included, however the bytes trickle; 0 = no limit.
  int totalTimeoutMs = 0;
  // Bytes of body; more fails the exchange as a cut body (Receive). 0 = no limit.
  std::int64_t maxBodyBytes = 0;
  // Redirects from https to http are never followed: the redirect answer is the response.
  bool followRedirects = true;
  int maxRedirects = 20;
  int ignoredCertErrors = 0;  // kIgnore… flags
  std::string proxy;          // "host:port"; empty = environmentProxy decides
  // Without `proxy`: the user's http_proxy, https_proxy and no_proxy as libcurl reads them
  // (true), or a direct connection whatever the environment says (false).
  bool environmentProxy = false;
  std::string proxyUser, proxyPassword;  // Basic, sent to the proxy only (CONNECT included)
  std::string serverUser, serverPassword;
};

struct TransferResult {
  TransferError error = TransferError::None;
  std::string errorText;  // libcurl's description of the error, empty when none
  int status = 0;         // of the last response (after redirects followed)
  std::string statusText;
  std::string statusLine;  // that response's first line without its "\r\n": "HTTP/1.1 200 OK"
  std::string rawHeaders;  // the last response's header lines, each ended by "\r\n"
  std::vector<http::Header> headers;  // qualified: Header() below names a member function
  std::string effectiveUrl;
  std::int64_t bodyBytes = 0;  // bytes handed to the body sink

  bool ok() const { return error == TransferError::None; }
  // First header of that name, compared ignoring ASCII case; empty when absent.
  std::string Header(std::string_view name) const;
};

// Receives each piece of the final response's body as it arrives; false stops the transfer
// (the result's error is then Aborted).
using BodySink = std::function<bool(const std::uint8_t* data, std::size_t size)>;
// Receives the final response's status and headers before any of its body; false stops the
// transfer before the body is read (the result keeps status and headers, error Aborted).
using HeadersSink = std::function<bool(const TransferResult& head)>;

// The total deadline the fetches that keep bodies give an exchange: its time-outs together
// (the unlimited ones counted as nothing); none when the receive time-out itself is unlimited.
int KeptBodyDeadlineMs(const TransferOptions& options);

// Blocking; callable from any thread. `abort`, when given, stops the transfer soon after it
// becomes true.
TransferResult Transfer(const TransferOptions& options, const BodySink& onBody,
                        const HeadersSink& onHeaders = {},
                        const std::atomic<bool>* abort = nullptr);

// Call once from main() before any thread starts (libcurl's global initialisation).
void GlobalInit();

}  // namespace brisklet::platform::http
