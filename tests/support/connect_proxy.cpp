#include "tests/support/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace brisklet::test {

struct ConnectProxy::Impl {
  int listenFd = -1;
  std::uint16_t port = 0;
  std::thread acceptor;
  mutable std::mutex mutex;
  std::vector<std::string> heads;
  std::vector<std::thread> tunnels;
  std::vector<int> sockets;  // every socket a tunnel uses, shut down at the end
  // Set under the mutex by the destructor; the accept loop checks it after each accept, so no
  // tunnel thread starts once teardown has begun.
  bool stopping = false;

  void AcceptLoop();
  void Serve(int client);
  // Registers a target socket so the destructor shuts it down and closes it; client sockets are
  // added by AcceptLoop instead.
  void Track(int fd) {
    std::lock_guard lock(mutex);
    sockets.push_back(fd);
  }
};

namespace {

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    // Zero or an error ends the send; the caller learns only that it failed, not how much went
    // out.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int ConnectTo(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Copies both ways until either side closes.
void Relay(int a, int b) {
  // poll waits with no timeout; the destructor's shutdown makes both sockets readable at end of
  // stream, so recv returns 0 and the relay ends.
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buffer[16384];
  for (;;) {
    if (poll(fds, 2, -1) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      // HUP and ERR are handled by reading too, so a closed side shows up as recv returning 0 or
      // -1.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0 || !SendAll(fds[1 - i].fd, buffer, static_cast<std::size_t>(n))) return;
    }
  }
}

}  // namespace

void ConnectProxy::Impl::Serve(int client) {
  std::string head;
  char c;
  // Reading one byte at a time stops exactly at the blank line, so no tunnelled bytes after the
  // head are consumed; the head is capped at 64 KiB.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    if (recv(client, &c, 1, 0) != 1) return;
    head += c;
  }
  {
    std::lock_guard lock(mutex);
    heads.push_back(head);
  }
  // "CONNECT 127.0.0.1:PORT HTTP/1.1"
  const std::string prefix = "CONNECT 127.0.0.1:";
  int target = -1;
  if (head.compare(0, prefix.size(), prefix) == 0)
    target = ConnectTo(static_cast<std::uint16_t>(std::atoi(head.c_str() + prefix.size())));
  if (target < 0) {
    // 45 is the byte length of the literal. The client socket stays open until the destructor
    // closes it.
    SendAll(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", 45);
    return;
  }
  Track(target);
  const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  // sizeof ok - 1 leaves out the terminating NUL.
  if (SendAll(client, ok, sizeof ok - 1)) Relay(client, target);
}

void ConnectProxy::Impl::AcceptLoop() {
  for (;;) {
    // Fails once the destructor shuts the listening socket down, which ends the loop.
    int client = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    // Holding the lock across the stopping check and the pushes means every client socket gets
    // shut down and every started thread gets joined by the destructor.
    std::lock_guard lock(mutex);
    if (stopping) {
      close(client);
      return;
    }
    sockets.push_back(client);
    tunnels.emplace_back([this, client] { Serve(client); });
  }
}

ConnectProxy::ConnectProxy() : impl_(std::make_unique<Impl>()) {
  impl_->listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (impl_->listenFd < 0 ||
      bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(impl_->listenFd, 16) != 0 ||
      getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("connect proxy: listen on 127.0.0.1");
    std::abort();
  }
  impl_->port = ntohs(address.sin_port);
  // Started only after port is known, since tests read it right after construction.
  impl_->acceptor = std::thread([this] { impl_->AcceptLoop(); });
}

ConnectProxy::~ConnectProxy() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    // Shutting down rather than closing wakes blocked recv and poll calls without freeing
    // descriptor numbers that threads still use.
    for (int fd : impl_->sockets) shutdown(fd, SHUT_RDWR);
  }
  shutdown(impl_->listenFd, SHUT_RDWR);
  // The acceptor is joined before tunnels is walked, because it is the only thread that appends to
  // that list.
  impl_->acceptor.join();
  for (auto& t : impl_->tunnels) t.join();
  for (int fd : impl_->sockets) close(fd);
  close(impl_->listenFd);
}

std::uint16_t ConnectProxy::Port() const { return impl_->port; }

std::string ConnectProxy::Address() const { return "127.0.0.1:" + std::to_string(impl_->port); }

std::vector<std::string> ConnectProxy::ConnectHeads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->heads;
}

}  // namespace brisklet::test
