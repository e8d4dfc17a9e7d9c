#pragma once
// MakerServer: MakerService on a listening socket (plain HTTP, or HTTPS with a certificate and
// key), answering on a pool of threads of its own until Stop or destruction.
//
// The program runs one inside its own process on 127.0.0.1 and a port the kernel picks
// (the `builtin` services); brisklet-server runs one or two (plain and TLS) for many users.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "server/maker_service.h"

namespace brisklet::server {

struct ListenOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: a free port the kernel picks
  std::string certFile;    // PEM; with keyFile: HTTPS
  std::string keyFile;
  int threads = 0;  // answering threads; 0: the library's default (8 or more)
};

class MakerServer {
 public:
  // One line per answered request: time, client, method, target, status, bytes.
  using LogSink = std::function<void(std::string_view line)>;

  // The service may be shared by several listeners (plain and TLS).
  MakerServer(std::shared_ptr<MakerService> service, LogSink log = {});
  ~MakerServer();
  MakerServer(const MakerServer&) = delete;
  MakerServer& operator=(const MakerServer&) = delete;

  // Binds and starts answering on a thread of its own. False when the address cannot be
  // bound or the certificate or key cannot be loaded.
  [[nodiscard]] bool Start(const ListenOptions& options);
  // The bound port (after Start).
  std::uint16_t Port() const { return port_; }
  // "http://127.0.0.1:PORT" style origin of the bound address.
  std::string Origin() const;
  void Stop();

 private:
  struct Impl;
  std::shared_ptr<MakerService> service_;
  LogSink log_;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  bool tls_ = false;
  std::string host_;
};

}  // namespace brisklet::server
