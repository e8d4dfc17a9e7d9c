#pragma once
// A tunnelling proxy for tests, on 127.0.0.1: it answers "CONNECT host:port" with 200 and then
// relays bytes both ways, so a client reaches an HTTPS test server through it. It logs the head
// of every CONNECT request, to show what the proxy was told (and the origin server's own log
// shows what reached the origin). Only 127.0.0.1 targets are reached; others get 403.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brisklet::test {

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::uint16_t Port() const;
  std::string Address() const;  // "127.0.0.1:PORT"
  // The request line and headers of each CONNECT received, as received.
  std::vector<std::string> ConnectHeads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brisklet::test
