// The listener's edge against a real server on 127.0.0.1, spoken to over raw sockets: what a
// hostile or broken client sends must be refused before it costs memory, threads or time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/maker_server.h"
#include "tests/support/curl_client.h"
#include "tests/support/sandbox.h"

namespace brisklet::server {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int Connect(std::uint16_t port, const char* from = nullptr) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (from) {
    inet_pton(AF_INET, from, &address.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
  }
  address.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends what it can of `data` (a server that refuses may close before all of it is sent).
void SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything the server sends until it closes or `wait` passes without a byte.
std::string ReadAll(int fd, milliseconds wait = milliseconds(5000)) {
  std::string text;
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return text;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// The status of the first reply in `text`, 0 when there is none.
int StatusOf(const std::string& text) {
  if (text.rfind("HTTP/1.1 ", 0) != 0 || text.size() < 12) return 0;
  return std::stoi(text.substr(9, 3));
}

// One request on a fresh connection: the status of the reply (0: closed without one).
int Exchange(std::uint16_t port, const std::string& request) {
  const int fd = Connect(port);
  if (fd < 0) return -1;
  std::thread sender([&] {
    SendAll(fd, request);
    shutdown(fd, SHUT_WR);
  });
  const std::string reply = ReadAll(fd);
  shutdown(fd, SHUT_RDWR);
  sender.join();
  close(fd);
  return StatusOf(reply);
}

std::string Chunked(std::size_t total) {
  std::string body;
  const std::string piece(64 * 1024, 'x');
  for (std::size_t sent = 0; sent < total; sent += piece.size())
    body += "10000\r\n" + piece + "\r\n";
  return body + "0\r\n\r\n";
}

class EdgeTest : public test::SandboxTest {
 protected:
  void StartServer(ListenOptions options = {}) {
    MakerContent content;
    content.version = "V1.8";
    content.updateFile = (sandbox_.Root() / "Brisklet.exe").string();
    service_ = std::make_shared<MakerService>(content);
    server_ = std::make_unique<MakerServer>(service_, [this](std::string_view line) {
      std::lock_guard lock(logMutex_);
      log_.emplace_back(line);
    });
    ASSERT_TRUE(server_->Start(options));
    host_ = "127.0.0.1:" + std::to_string(server_->Port());
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(logMutex_);
    return log_;
  }
  static std::string Get(const std::string& target, const std::string& host,
                         const std::string& fields = {}) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + fields + "\r\n";
  }

  std::shared_ptr<MakerService> service_;
  std::unique_ptr<MakerServer> server_;
  std::string host_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

TEST_F(EdgeTest, BadInputIsRefusedAtTheEdge) {
  StartServer();
  const std::string post = "POST /upload.php?kid=k HTTP/1.1\r\nHost: " + host_ +
                           "\r\nContent-Type: multipart/form-data; boundary=b\r\n";
  std::string manyLines;
  for (int i = 0; i < 10000; ++i) manyLines += "X-" + std::to_string(i) + ": y\r\n";
  std::string manyFields;
  for (int i = 0; i < 100; ++i) manyFields += "X-" + std::to_string(i) + ": y\r\n";
  // A gzip member and a brotli stream; their content does not matter, they are never decoded.
  const std::string gzip(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x4b\x04\x00\x43\xbe\xb7\xe8"
      "\x01\x00\x00\x00",
      21);
  const std::string brotli("\x0b\x00\x80\x61\x03", 5);
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"chunked body over the cap", post + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(1 << 20),
       413},
      {"Content-Length over the cap",
       post + "Content-Length: 20000000\r\n\r\n" + std::string(1000, 'x'), 413},
      {"gzip body", post + "Content-Encoding: gzip\r\nContent-Length: 21\r\n\r\n" + gzip, 415},
      {"brotli body", post + "Content-Encoding: br\r\nContent-Length: 5\r\n\r\n" + brotli, 415},
      {"gzip on a chunked body",
       post + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n15\r\n" + gzip +
           "\r\n0\r\n\r\n",
       415},
      {"10,000 header lines", Get("/AI.txt", host_, manyLines), 431},
      {"100 header fields", Get("/AI.txt", host_, manyFields), 431},
      {"one header line of 100 KB",
       "GET /AI.txt HTTP/1.1\r\nHost: " + host_ + "\r\nX-Big: " + std::string(100000, 'a') +
           "\r\n\r\n",
       431},
      {"foreign Host (rebound DNS name)",
       Get("/AI.txt", "evil.example:" + std::to_string(server_->Port())), 421},
      {"localhost is not our address",
       Get("/AI.txt", "localhost:" + std::to_string(server_->Port())), 421},
      {"no Host", "GET /AI.txt HTTP/1.1\r\n\r\n", 421},
      {"our own address", Get("/AI.txt", host_), 200},
      {"garbage request line", "GET\x01 / HTTP/1.1\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Exchange(server_->Port(), c.request), c.status) << c.what;
    EXPECT_EQ(service_->StoredLogos(), 0u) << c.what;
  }
}

TEST_F(EdgeTest, ConfiguredHostNamesAreAcceptedWithAnyPort) {
  ListenOptions options;
  options.hostNames = {"dl.example.com", "203.0.113.7"};
  StartServer(options);
  struct Case {
    const char* host;
    int status;
  } cases[] = {{"dl.example.com", 200},    {"DL.Example.com:443", 200},  {"203.0.113.7:80", 200},
               {"evil.example", 421},      {"dl.example.com.evil", 421}, {"127.0.0.1", 421},
               {"dl.example.com:x:y", 421}};
  for (const auto& c : cases)
    EXPECT_EQ(Exchange(server_->Port(), Get("/AI.txt", c.host)), c.status) << c.host;
}

// A listen address may be a name: the server binds its first address and answers requests that
// name it with the port.
TEST_F(EdgeTest, ListensOnAName) {
  ListenOptions options;
  options.host = "localhost";
  StartServer(options);
  EXPECT_EQ(server_->Origin(), "http://localhost:" + std::to_string(server_->Port()));
  const auto answer =
      test::RunCurl({"-s", "-o", "/dev/null", "-w", "%{http_code}", server_->Origin() + "/AI.txt"});
  EXPECT_EQ(answer.output, "200");
}

// A head sent one byte at a time is cut off at its deadline; the connection closes without an
// answer long before the head would have been whole.
TEST_F(EdgeTest, HeadSentByteByByteIsCutOffAtItsDeadline) {
  ListenOptions options;
  options.headDeadline = milliseconds(1000);
  StartServer(options);
  const int fd = Connect(server_->Port());
  ASSERT_GE(fd, 0);
  const std::string head = Get("/AI.txt", host_) + std::string(200, ' ');
  bool closed = false;
  for (char c : head) {
    if (send(fd, &c, 1, MSG_NOSIGNAL) != 1) {
      closed = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {  // the server spoke or closed
      char byte;
      EXPECT_LE(recv(fd, &byte, 1, 0), 0) << "an answer to a head that was never whole";
      closed = true;
      break;
    }
  }
  close(fd);
  EXPECT_TRUE(closed) << "a head sent a byte every 50 ms for 10 s was still being read";
}

// 1,000 connections holding half a head each take neither a thread nor a turn: a normal
// request on a one-thread server is answered while they are all still open.
TEST_F(EdgeTest, SlowClientsDoNotStarveNormalRequests) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
  setrlimit(RLIMIT_NOFILE, &limit);
  ListenOptions options;
  options.threads = 1;
  options.headDeadline = milliseconds(30000);
  StartServer(options);
  std::vector<int> slow;
  const std::string half = "GET /AI.txt HTTP/1.1\r\nHost: " + host_ + "\r\nX-Slow: ";
  for (int i = 0; i < 1000; ++i) {
    const int fd = Connect(server_->Port());
    ASSERT_GE(fd, 0) << "connection " << i;
    SendAll(fd, half);
    slow.push_back(fd);
  }
  const auto start = Clock::now();
  EXPECT_EQ(Exchange(server_->Port(), Get("/PHP/ZXRS.php", host_)), 200);
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  // Every slow connection is still open: not one was dropped to make room.
  int open = 0;
  for (int fd : slow) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) == 0) ++open;
    close(fd);
  }
  EXPECT_EQ(open, 1000);
  std::printf("normal request beside 1000 slow connections: %lld ms\n",
              static_cast<long long>(took.count()));
}

// Connections beyond max_connections are closed at once; the ones inside keep being served.
TEST_F(EdgeTest, ConnectionsOverTheLimitAreClosed) {
  ListenOptions options;
  options.maxConnections = 4;
  StartServer(options);
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) held.push_back(Connect(server_->Port()));
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(Exchange(server_->Port(), Get("/AI.txt", host_)), 0);
  SendAll(held[0], Get("/AI.txt", host_));
  EXPECT_EQ(StatusOf(ReadAll(held[0], milliseconds(2000))), 200);
  for (int fd : held) close(fd);
}

// Behind a trusted proxy the client is the one it names in X-Real-IP; anyone else's X-Real-IP
// is ignored (a client cannot inflate the online count by naming addresses).
TEST_F(EdgeTest, OnlyATrustedProxyNamesTheClient) {
  for (const bool trusted : {true, false}) {
    ListenOptions options;
    if (trusted) options.trustedProxies = {"127.0.0.1"};
    StartServer(options);
    std::string last;
    for (const char* real : {"10.1.2.3", "10.1.2.4", "not-an-address", "10.1.2.3"}) {
      const int fd = Connect(server_->Port());
      SendAll(fd, Get("/PHP/ZXRS.php", host_, std::string("X-Real-IP: ") + real + "\r\n"));
      shutdown(fd, SHUT_WR);
      const std::string reply = ReadAll(fd);
      close(fd);
      last = reply.substr(reply.find("\r\n\r\n") + 4);
    }
    // Trusted: 10.1.2.3, 10.1.2.4 and the proxy itself for the malformed one.
    EXPECT_EQ(last, trusted ? "3" : "1") << (trusted ? "trusted" : "not trusted");
    if (trusted) {
      const auto log = Log();
      ASSERT_FALSE(log.empty());
      EXPECT_NE(log[0].find(" 10.1.2.3 GET /PHP/ZXRS.php 200"), std::string::npos) << log[0];
    }
    server_.reset();
    std::lock_guard lock(logMutex_);
    log_.clear();
  }
}

// HTTPS: answered like plain HTTP; a client that connects and never starts its handshake is
// cut off at the head deadline like a silent plain one.
TEST_F(EdgeTest, TlsIsAnsweredAndASilentHandshakeIsCutOff) {
  const auto dir = sandbox_.Root();
  const std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
  const std::string make =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
      "-subj /CN=127.0.0.1 -days 1 -keyout '" +
      key + "' -out '" + cert + "' 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  {
    MakerServer broken(std::make_shared<MakerService>(MakerContent{}));
    ListenOptions options;
    options.certFile = cert;
    options.keyFile = (dir / "missing.pem").string();
    EXPECT_FALSE(broken.Start(options));
  }
  ListenOptions options;
  options.certFile = cert;
  options.keyFile = key;
  options.headDeadline = milliseconds(1000);
  StartServer(options);
  EXPECT_EQ(server_->Origin().rfind("https://127.0.0.1:", 0), 0u);
  const auto answer = test::RunCurl(
      {"-sk", "-o", "/dev/null", "-w", "%{http_code}", server_->Origin() + "/AI.txt"});
  EXPECT_EQ(answer.output, "200");
  const int fd = Connect(server_->Port());
  ASSERT_GE(fd, 0);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1) << "a silent TLS client kept its connection for 10 s";
  char byte;
  EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
  close(fd);
}

// Log lines carry the target escaped and the true size of a file reply.
TEST_F(EdgeTest, LogLinesAreEscapedAndTrue) {
  StartServer();
  test::Sandbox::WriteFile(sandbox_.Root() / "Brisklet.exe", std::string(200003, 'x'));
  EXPECT_EQ(Exchange(server_->Port(), Get("/Brisklet.exe", host_)), 200);
  // 0x9b is the 8-bit terminal escape (CSI): "\x9b31m" turns a terminal red.
  EXPECT_EQ(Exchange(server_->Port(), Get("/x\x9b"
                                          "31m\xc3\\",
                                          host_)),
            404);
  const auto log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find(" GET /Brisklet.exe 200 200003"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find(" GET /x\\x9b31m\\xc3\\x5c 404 "), std::string::npos) << log[1];
  for (const auto& line : log)
    for (char c : line)
      EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << static_cast<int>(c) << " in " << line;
  EXPECT_EQ(EscapeForLog("a\x1b[2Jb"), "a\\x1b[2Jb");
}

}  // namespace
}  // namespace brisklet::server
