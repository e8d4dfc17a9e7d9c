// The test server against an independent client, curl's command line.
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "tests/support/curl_client.h"
#include "tests/support/sandbox.h"

namespace brisklet::test {
namespace {

// The answer curl prints with --include, split at the first blank line; a head with no blank line
// after it takes the whole output and the body stays empty.
struct HttpAnswer {
  std::string head;  // status line and headers
  std::string body;
};

// Splits curl --include output into head and body.
HttpAnswer Split(const std::string& output) {
  auto end = output.find("\r\n\r\n");
  if (end == std::string::npos) return {output, {}};
  // The head keeps the CRLF that ends its last header, so searches for "Name: value\r\n" match the
  // last header too; the body starts after the four bytes of the blank line.
  return {output.substr(0, end + 2), output.substr(end + 4)};
}

// curl does not trust the server's certificate, so TLS runs turn verification off here;
// TestServerTls checks verification separately with --cacert.
std::vector<std::string> TlsArgs(const TestServer::Options& options) {
  return options.tls ? std::vector<std::string>{"--insecure"} : std::vector<std::string>{};
}

std::vector<std::string> With(std::vector<std::string> args, std::vector<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The bytes BodySource::Pattern serves for [offset, offset + n), built the same way as PatternOf,
// to compare against what curl wrote.
std::string PatternText(std::uint64_t offset, std::size_t n) {
  std::string text(n, '\0');
  for (std::size_t i = 0; i < n; ++i) text[i] = PatternByte(offset + i);
  return text;
}

// Every test of this suite runs twice, once plain and once over TLS, as the parameter picks.
class TestServerTest : public ::testing::TestWithParam<bool> {
 protected:
  TestServer::Options Options() const { return TestServer::Options{.tls = GetParam()}; }
  std::vector<std::string> Args(std::vector<std::string> more) const {
    return With(TlsArgs(Options()), std::move(more));
  }
};

TEST_P(TestServerTest, AnswersRoutesAndLogsWhatItReceived) {
  TestServer server(Options());
  server.Route("/echo", [](const Request& request) {
    Reply reply;
    reply.headers = {{"X-Method", request.method}};
    reply.body = "got " + request.body;
    return reply;
  });
  // --data-binary makes curl send a POST whose body is "abc"; the query stays in the target but
  // routing ignores it.
  auto result = RunCurl(Args(
      {"--include", "-H", "X-Test: one two", "--data-binary", "abc", server.Url("/echo?q=1")}));
  ASSERT_EQ(result.exitCode, 0);
  auto answer = Split(result.output);
  EXPECT_EQ(answer.head.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.head.find("X-Method: POST\r\n"), std::string::npos);
  // 7 is the length of "got abc", the Content-Length the server adds on its own.
  EXPECT_NE(answer.head.find("Content-Length: 7\r\n"), std::string::npos);
  EXPECT_EQ(answer.body, "got abc");

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/echo?q=1");
  EXPECT_EQ(requests[0].path, "/echo");
  EXPECT_EQ(requests[0].version, "HTTP/1.1");
  // A lower-case name still finds the header sent as "X-Test", so Header ignores case.
  EXPECT_EQ(requests[0].Header("x-test"), "one two");
  EXPECT_EQ(requests[0].body, "abc");
  EXPECT_EQ(requests[0].connection, 1);
  // The header block follows the request line directly; the last check proves head ends with the
  // blank line itself.
  EXPECT_EQ(requests[0].head.substr(0, 26), "POST /echo?q=1 HTTP/1.1\r\nH");
  EXPECT_EQ(requests[0].head.substr(requests[0].head.size() - 4), "\r\n\r\n");

  result = RunCurl(Args({"--include", server.Url("/nowhere")}));
  EXPECT_EQ(Split(result.output).head.substr(0, 12), "HTTP/1.1 404");
}

TEST_P(TestServerTest, KeepsConnectionsAliveUnlessToldNot) {
  for (bool keepAlive : {true, false}) {
    SCOPED_TRACE(keepAlive);
    TestServer server(TestServer::Options{.tls = GetParam(), .keepAlive = keepAlive});
    server.ServeFile("/a", BodySource::Of("first"));
    // curl fetches both URLs in one run, reusing the connection when the server allows it; the
    // query does not change the route, so both get "first".
    auto result = RunCurl(Args({server.Url("/a"), server.Url("/a?again")}));
    EXPECT_EQ(result.output, "firstfirst");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].connection, keepAlive ? 1 : 2);
    EXPECT_EQ(server.ConnectionCount(), keepAlive ? 1 : 2);
  }
}

// A limit of requests answered at once: the one over it is refused at once, with Retry-After,
// and the next one after the slot freed is answered again.
TEST_P(TestServerTest, RefusesRequestsBeyondItsLimit) {
  TestServer::Options options = Options();
  options.requestLimit = 1;
  options.refusalStatus = 429;
  options.refusalRetryAfter = "7";
  TestServer server(options);
  server.Route("/slow", [](const Request&) {
    // 64 KiB at 128 KiB/s keeps the one slot busy for about half a second, long enough for the
    // next request to arrive while it is counted.
    return Reply{.body = std::string(64 * 1024, 'x'), .bytesPerSecond = 128 * 1024};
  });
  server.ServeFile("/a", BodySource::Of("here"));
  const pid_t slow = StartCurl(Args({server.Url("/slow")}));
  // The slow request counts from the moment its head is read, so waiting for it to be logged makes
  // sure the slot is taken before /a is asked.
  ASSERT_TRUE(server.WaitForRequests(1, 5000));
  const HttpAnswer refused = Split(RunCurl(Args({"--include", server.Url("/a")})).output);
  EXPECT_EQ(refused.head.substr(0, 12), "HTTP/1.1 429");
  EXPECT_NE(refused.head.find("Retry-After: 7\r\n"), std::string::npos);
  ASSERT_EQ(WaitCurl(slow), 0);
  EXPECT_EQ(RunCurl(Args({server.Url("/a")})).output, "here");
  std::vector<bool> refusals;
  for (const Request& r : server.Requests()) refusals.push_back(r.refused);
  // The refused request is logged too, in arrival order, and /a is answered normally once the slow
  // reply has been handed to the socket.
  EXPECT_EQ(refusals, (std::vector<bool>{false, true, false}));
}

TEST_P(TestServerTest, StreamsGeneratedBodies) {
  TestServer server(Options());
  // Five bytes past three mebibytes, so the body does not end on a mebibyte boundary.
  constexpr std::uint64_t kSize = 3 * 1024 * 1024 + 5;
  server.ServeFile("/big", BodySource::Pattern(kSize));
  auto result = RunCurl(Args({server.Url("/big")}));
  ASSERT_EQ(result.exitCode, 0);
  // Compared with EXPECT_TRUE so that a mismatch does not print megabytes of body.
  EXPECT_TRUE(result.output == PatternText(0, kSize));
}

TEST_P(TestServerTest, ServesConnectionsInParallel) {
  Sandbox sandbox;
  TestServer server(Options());
  constexpr std::uint64_t kSize = 256 * 1024;
  server.ServeFile("/p", BodySource::Pattern(kSize));
  std::vector<std::string> args = Args({"--parallel", "--parallel-max", "16"});
  for (int i = 0; i < 16; ++i) {
    // Each transfer writes its own file in the sandbox and asks a distinct target, though all are
    // served by the one /p route.
    args.insert(args.end(), {"-o", (sandbox.Root() / std::to_string(i)).string(),
                             server.Url("/p?" + std::to_string(i))});
  }
  ASSERT_EQ(RunCurl(args).exitCode, 0);
  for (int i = 0; i < 16; ++i) {
    EXPECT_TRUE(Sandbox::ReadFile(sandbox.Root() / std::to_string(i)) == PatternText(0, kSize))
        << i;
  }
  // More than one connection shows that curl's parallel transfers really reached the server side
  // by side.
  EXPECT_GT(server.ConnectionCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, TestServerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

TEST(TestServerProxy, RoutesProxyRequestsOnTheirPath) {
  TestServer proxy;
  proxy.ServeFile("/file", BodySource::Of("via proxy"));
  // Through a proxy curl sends the absolute URL as the target; the invalid host name is never
  // resolved, since the request only goes to the proxy.
  auto result =
      RunCurl({"--proxy", proxy.BaseUrl(), "--proxy-user", "u:p", "http://files.invalid/file?x=1"});
  EXPECT_EQ(result.output, "via proxy");
  auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "http://files.invalid/file?x=1");
  // The path is taken from the absolute target without scheme, host or query, so the route for
  // /file answers it.
  EXPECT_EQ(requests[0].path, "/file");
  EXPECT_EQ(requests[0].Header("Proxy-Authorization"), "Basic dTpw");
}

TEST(TestServerTls, CertificateVerifiesFor127001) {
  Sandbox sandbox;
  TestServer server(TestServer::Options{.tls = true});
  server.ServeFile("/f", BodySource::Of("secret"));
  auto cert = sandbox.Root() / "cert.pem";
  Sandbox::WriteFile(cert, server.CertificatePem());
  // Unlike the suite above, verification stays on: the certificate written to the sandbox must be
  // trusted and must name 127.0.0.1.
  auto result = RunCurl({"--cacert", cert.string(), server.Url("/f")});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "secret");
}

struct RangeCase {
  const char* range;  // empty: no Range header
  FileOptions options;
  const char* statusLine;
  const char* contentRange;  // empty: none expected
  std::uint64_t first;       // offset of the body's first byte
  std::size_t length;
};

TEST(FileReplyTest, AnswersRangesAsAsked) {
  constexpr std::uint64_t kSize = 1000;
  // Worked ranges on 1000 bytes: a suffix of 7 gives 993-999, an end past the file is clipped to
  // 999, a start at 1000 gets 416 unless turned off, and a list of two ranges gets the whole file
  // with 200.
  const RangeCase cases[] = {
      {"", {}, "HTTP/1.1 200 OK", "", 0, 1000},
      {"bytes=10-19", {}, "HTTP/1.1 206 Partial Content", "bytes 10-19/1000", 10, 10},
      {"bytes=990-", {}, "HTTP/1.1 206 Partial Content", "bytes 990-999/1000", 990, 10},
      {"bytes=995-5000", {}, "HTTP/1.1 206 Partial Content", "bytes 995-999/1000", 995, 5},
      {"bytes=-7", {}, "HTTP/1.1 206 Partial Content", "bytes 993-999/1000", 993, 7},
      {"bytes=1000-", {}, "HTTP/1.1 416 Range Not Satisfiable", "bytes */1000", 0, 0},
      {"bytes=1000-", {.rangeNotSatisfiable = false}, "HTTP/1.1 200 OK", "", 0, 1000},
      {"bytes=10-19", {.ignoreRanges = true}, "HTTP/1.1 200 OK", "", 0, 1000},
      {"bytes=1-2,5-6", {}, "HTTP/1.1 200 OK", "", 0, 1000},
  };
  TestServer server;
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    // Each case needs its own path because its FileOptions are bound to the path when it is
    // served.
    std::string path = "/f" + std::to_string(index++);
    server.ServeFile(path, BodySource::Pattern(kSize), c.options);
    std::vector<std::string> args = {"--include", server.Url(path)};
    if (*c.range) args.insert(args.begin(), {"-H", std::string("Range: ") + c.range});
    auto answer = Split(RunCurl(args).output);
    EXPECT_EQ(answer.head.substr(0, answer.head.find("\r\n")), c.statusLine);
    if (*c.contentRange) {
      EXPECT_NE(answer.head.find(std::string("Content-Range: ") + c.contentRange + "\r\n"),
                std::string::npos);
    } else {
      EXPECT_EQ(answer.head.find("Content-Range"), std::string::npos);
    }
    // Accept-Ranges is sent with every answer, 200 and 416 included, unless ranges are ignored.
    EXPECT_EQ(answer.head.find("Accept-Ranges: bytes") != std::string::npos,
              !c.options.ignoreRanges);
    EXPECT_TRUE(answer.body == PatternText(c.first, c.length));
  }
}

TEST(FileReplyTest, RangesPastFourGibibytes) {
  // 6 GiB, 6442450944 bytes; the offset 5000000001 lies past 2^32, so sizes and offsets must not
  // be cut to 32 bits.
  constexpr std::uint64_t kSize = 6ULL << 30;
  TestServer server;
  server.ServeFile("/huge", BodySource::Pattern(kSize));
  auto answer =
      Split(RunCurl({"--include", "-H", "Range: bytes=5000000001-5000000100", server.Url("/huge")})
                .output);
  EXPECT_NE(answer.head.find("Content-Range: bytes 5000000001-5000000100/6442450944\r\n"),
            std::string::npos);
  EXPECT_TRUE(answer.body == PatternText(5000000001, 100));

  // --head sends HEAD; the reply carries the full Content-Length with no body.
  answer = Split(RunCurl({"--head", server.Url("/huge")}).output);
  EXPECT_NE(answer.head.find("Content-Length: 6442450944\r\n"), std::string::npos);
  EXPECT_EQ(server.Requests().back().method, "HEAD");
}

TEST(FileReplyTest, ContentDispositionAndNoLength) {
  TestServer server;
  server.ServeFile(
      "/d", BodySource::Of("xyz"),
      {.contentDisposition = "attachment; filename=\"a b.txt\"", .omitContentLength = true});
  auto answer = Split(RunCurl({"--include", server.Url("/d")}).output);
  EXPECT_NE(answer.head.find("Content-Disposition: attachment; filename=\"a b.txt\"\r\n"),
            std::string::npos);
  EXPECT_EQ(answer.head.find("Content-Length"), std::string::npos);
  EXPECT_EQ(answer.body, "xyz");
}

struct FaultCase {
  const char* name;
  Reply reply;
  std::vector<std::string> curlArgs;
  int exitCode;
  std::size_t bodyBytes;  // what curl got before it stopped
};

TEST(TestServerFaults, MisbehavesAsTold) {
  // curl's exit codes here: 18 for a body shorter than announced, 56 for a receive failure after a
  // reset, 52 for an empty reply, 28 when --max-time runs out.
  const std::string body(100000, 'b');
  const FaultCase cases[] = {
      {"cut", {.body = body, .cutAfter = 1000}, {}, 18, 1000},
      {"cut-reset", {.body = body, .cutAfter = 1000, .reset = true}, {}, 56, 1000},
      {"no-reply", {.body = body, .noReply = true}, {}, 52, 0},
      {"no-reply-reset", {.body = body, .noReply = true, .reset = true}, {}, 56, 0},
      {"stall", {.body = body, .stallMs = 10000}, {"--max-time", "0.5"}, 28, 0},
      {"stall-inside",
       {.body = body, .stallMs = 10000, .stallAfter = 500},
       {"--max-time", "0.5"},
       28,
       500},
      {"chunked", {.body = body, .chunked = true}, {}, 0, body.size()},
      {"chunked-cut", {.body = body, .chunked = true, .cutAfter = 70000}, {}, 18, 70000},
  };
  TestServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own route, and its reply is captured by copy, so the lambda does not
    // outlive the array entry it came from.
    server.Route(std::string("/") + c.name, [reply = c.reply](const Request&) { return reply; });
    auto result = RunCurl(With(c.curlArgs, {server.Url(std::string("/") + c.name)}));
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.output.size(), c.bodyBytes);
    // No fault may hold curl long: the stalls of 10 s are ended by curl's 0.5 s limit.
    EXPECT_LT(result.seconds, 5);
  }
}

TEST(TestServerFaults, ClosedPortRefusesConnections) {
  auto port = ClosedPort();
  // 0 is no usable port, so the connect below would test nothing.
  ASSERT_NE(port, 0);
  auto result = RunCurl({"http://127.0.0.1:" + std::to_string(port) + "/"});
  EXPECT_EQ(result.exitCode, 7);  // could not connect
}

TEST(TestServerFaults, ThrottlesTheBody) {
  TestServer server;
  server.Route("/slow", [](const Request&) {
    return Reply{.stream = BodySource::Pattern(60000), .bytesPerSecond = 200000};
  });
  auto result = RunCurl({server.Url("/slow")});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output.size(), 60000u);
  // 60000 bytes at 200000 bytes per second take 0.3 s; the bound leaves a little slack under it.
  EXPECT_GE(result.seconds, 0.28);
  EXPECT_LT(result.seconds, 3);
}

TEST(TestServerFaults, DestructorEndsStalledConnectionsPromptly) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls);
    auto server = std::make_unique<TestServer>(TestServer::Options{.tls = tls});
    server->Route("/stall", [](const Request&) { return Reply{.body = "late", .stallMs = 60000}; });
    server->Route("/slow", [](const Request&) {
      // 1 MiB at 1000 bytes per second would take over 1000 s, far longer than the 2 s the
      // destructor is allowed.
      return Reply{.stream = BodySource::Pattern(1 << 20), .bytesPerSecond = 1000};
    });
    pid_t stalled = StartCurl({"--insecure", "--max-time", "20", server->Url("/stall")});
    pid_t slow = StartCurl({"--insecure", "--max-time", "20", server->Url("/slow")});
    // This client also lands on the stalled route (the query is ignored), with curl reading at
    // most 1 KB/s.
    pid_t idle = StartCurl(
        {"--insecure", "--max-time", "20", "--limit-rate", "1K", server->Url("/stall?no")});
    // All three requests must have been received so that each connection is inside its stall or
    // throttle when the server is destroyed.
    ASSERT_TRUE(server->WaitForRequests(3, 5000));
    auto start = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Each client fails rather than timing out at its 20 s limit, because the destructor shut its
    // socket down before the reply was complete.
    EXPECT_NE(WaitCurl(stalled), 0);
    EXPECT_NE(WaitCurl(slow), 0);
    EXPECT_NE(WaitCurl(idle), 0);
  }
}

}  // namespace
}  // namespace brisklet::test
