#pragma once
// MakerServer: MakerService on a listening socket (plain HTTP, or HTTPS with a certificate and
// key), answering on a few threads of its own until Stop or destruction.
//
// The program runs one inside its own process on 127.0.0.1 and a port the kernel picks
// (the `builtin` services); brisklet-server runs one or two (plain and TLS) for many users.
//
// The edge, all enforced here before the service sees a request:
// - every connection is served asynchronously: a slow or silent client costs one socket and a
//   few kilobytes, never a thread; at most maxConnections are open, further ones are closed;
// - the request head must arrive whole within headDeadline (also the idle time of a kept-alive
//   connection), within maxHeaderBytes and maxHeaderFields (431 otherwise);
// - bodies are capped at MakerService::kMaxBodyBytes whatever their framing (Content-Length or
//   chunked: 413) and must arrive within bodyDeadline; a request with a Content-Encoding is
//   refused with 415 (bodies are never decoded);
// - the Host header must name this server (421 otherwise): with no hostNames, exactly the bound
//   "HOST:PORT" (the built-in server: a page whose DNS name was rebound to 127.0.0.1 is
//   refused); with hostNames, one of those names with or without a port;
// - replies leave in one write on sockets with TCP_NODELAY.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/maker_service.h"

namespace brisklet::server {

struct ListenOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: a free port the kernel picks
  std::string certFile;    // PEM; with keyFile: HTTPS
  std::string keyFile;
  int threads = 1;  // answering threads
  // Host names accepted in the Host header (any port); empty: only the bound "HOST:PORT".
  std::vector<std::string> hostNames;
  bool anyHost = false;  // no Host check at all (a standalone server without server_names)
  // Proxies in front (addresses): a request from one of them is counted and logged as coming
  // from the address in its X-Real-IP header.
  std::vector<std::string> trustedProxies;
  std::chrono::milliseconds headDeadline{5000};
  std::chrono::milliseconds bodyDeadline{10000};
  std::size_t maxHeaderBytes = 8 * 1024;
  std::size_t maxHeaderFields = 64;
  std::size_t maxConnections = 4096;
};

class MakerServer {
 public:
  // One line per answered request: time, client, method, target (escaped), status, bytes sent
  // in the body.
  using LogSink = std::function<void(std::string_view line)>;

  // The service may be shared by several listeners (plain and TLS).
  MakerServer(std::shared_ptr<MakerService> service, LogSink log = {});
  ~MakerServer();
  MakerServer(const MakerServer&) = delete;
  MakerServer& operator=(const MakerServer&) = delete;

  // Binds and starts answering on threads of its own. False when the address cannot be
  // bound or the certificate or key cannot be loaded.
  [[nodiscard]] bool Start(const ListenOptions& options);
  // The bound port (after Start).
  std::uint16_t Port() const { return port_; }
  // "http://127.0.0.1:PORT" style origin of the bound address.
  std::string Origin() const;
  // Stops at once: open connections are dropped.
  void Stop();

 private:
  struct Impl;
  std::shared_ptr<MakerService> service_;
  LogSink log_;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  bool tls_ = false;
  std::string host_;
};

// A request target as it may be written into a log line: printable ASCII stays, every other
// byte (control codes, escape sequences, bytes beyond ASCII) and the backslash become \xHH.
std::string EscapeForLog(std::string_view text);

}  // namespace brisklet::server
