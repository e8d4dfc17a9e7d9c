// Stand-ins of the share parse services for the tests of the real program: a file server
// (plain HTTP) with SIZE pattern bytes at /dl/report.zip, the Baidu parse service (plain HTTP)
// and the Tianyi parse API and the maker's online count and announcement file (TLS, the test
// server's identity).
// Both parse services answer with the file's address. Writes the file's bytes to EXPECTED and
// the test server's certificate to EXPECTED.pem, prints
//   baidu_parse=HOST:PORT
//   tianyi_api=HOST:PORT
//   maker=HOST:PORT
// and then logs every parse request as "SERVICE MILLISECONDS TARGET" (milliseconds since the
// start), until it is ended.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "tests/support/test_server.h"

using brisklet::test::BodySource;
using brisklet::test::Reply;
using brisklet::test::Request;
using brisklet::test::TestServer;

namespace {

std::mutex logMutex;
const auto started = std::chrono::steady_clock::now();

void Log(const char* service, const Request& r) {
  std::lock_guard lock(logMutex);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  started)
                .count();
  std::printf("%s %lld %s\n", service, static_cast<long long>(ms), r.target.c_str());
  std::fflush(stdout);
}

std::string Host(const TestServer& s) { return "127.0.0.1:" + std::to_string(s.Port()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: serve_share SIZE EXPECTED\n");
    return 2;
  }
  const std::uint64_t size = std::strtoull(argv[1], nullptr, 10);
  {
    std::ofstream expected(argv[2], std::ios::binary);
    for (std::uint64_t i = 0; i < size; ++i) expected.put(brisklet::test::PatternByte(i));
  }
  TestServer files;
  files.ServeFile("/dl/report.zip", BodySource::Pattern(size));
  const std::string address = files.Url("/dl/report.zip");

  TestServer baidu;
  baidu.Route("/", [&](const Request& r) {
    Log("baidu", r);
    Reply reply;
    reply.body = "<table><tbody><tr><td>report.zip</td><td><a target=\"_blank\" href=\"" + address +
                 "\">\xE7\x82\xB9\xE6\x88\x91\xE4\xB8\x8B\xE8\xBD\xBD</a></td></tr>  </tbody>";
    return reply;
  });
  TestServer tianyi{TestServer::Options{.tls = true}};
  tianyi.Route("/189/api.php", [&](const Request& r) {
    Log("tianyi", r);
    Reply reply;
    std::string escaped;
    for (char c : address) {
      if (c == '/') escaped += '\\';
      escaped += c;
    }
    reply.body = R"({"res_code":0,"longDownloadUrl":")" + escaped + R"(","mediaType":1})";
    return reply;
  });
  TestServer maker{TestServer::Options{.tls = true}};
  maker.Route("/PHP/ZXRS.php", [](const Request&) {
    Reply reply;
    reply.body = "7";
    return reply;
  });
  // The announcement file of this version, so the version check lets the program run.
  maker.Route("/AI.txt", [](const Request&) {
    Reply reply;
    reply.body =
        "\xB9\xAB\xB8\xE6\xC0\xB8\xA1\xBE\xA1\xBF\xB0\xE6\xB1\xBE\xBA\xC5\xA1\xBEV1.8\xA1\xBF";
    return reply;
  });
  std::ofstream(std::string(argv[2]) + ".pem") << tianyi.CertificatePem();

  std::printf("baidu_parse=%s\ntianyi_api=%s\nmaker=%s\n", Host(baidu).c_str(),
              Host(tianyi).c_str(), Host(maker).c_str());
  std::fflush(stdout);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
