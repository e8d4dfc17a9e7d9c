/*
 * Drives Transfer through the Fetch helper against a local TestServer, and checks which request
 * bytes the server sees and what comes back. Each parameterised test runs twice, once over plain
 * HTTP and once over TLS. The tests cover headers, bodies, connection reuse, undecoded content,
 * broken or slow answers, redirects and the ways a caller can abort. The TransferFailure tests use
 * no parameter and check connect-level errors.
 */
#include "platform/http/http_transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/platform/http/fetch.h"
#include "tests/support/test_server.h"

namespace brisklet::platform::http {
namespace {

using test::Reply;
using test::Request;
using test::TestServer;

using testing_fetch::Fetch;
using testing_fetch::Fetched;
using testing_fetch::Get;

// A port on 127.0.0.1 that nothing listens on.
class TransferTest : public testing::TestWithParam<bool> {
 protected:
  // Each test instance gets its own server, with TLS on or off according to the parameter.
  TestServer server{TestServer::Options{.tls = GetParam()}};
};

TEST_P(TransferTest, SendsOnlyTheCallersHeadersAndHandsBackTheAnswer) {
  server.Route("/page", [](const Request&) {
    return Reply{.status = 203,
                 .reason = "Fine Indeed",
                 .headers = {{"X-One", "1"}, {"Set-Cookie", "a=1; path=/"}},
                 .body = "hello"};
  });
  TransferOptions o = Get(server.Url("/page?q=1"));
  o.headers = {{"User-Agent", "ua"}, {"Range", "bytes=0-"}};
  Fetched f = Fetch(o);

  ASSERT_TRUE(f.result.ok()) << f.result.errorText;
  EXPECT_EQ(f.result.status, 203);
  EXPECT_EQ(f.result.statusText, "Fine Indeed");
  EXPECT_EQ(f.result.statusLine, "HTTP/1.1 203 Fine Indeed");
  EXPECT_EQ(f.body, "hello");
  EXPECT_EQ(f.result.Header("x-one"), "1");
  EXPECT_NE(f.result.rawHeaders.find("Set-Cookie: a=1; path=/\r\n"), std::string::npos);
  // rawHeaders keeps each header line with its CRLF ending.
  EXPECT_EQ(f.result.rawHeaders.substr(f.result.rawHeaders.size() - 2), "\r\n");

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/page?q=1");
  std::vector<std::string> names;
  for (const auto& [name, value] : requests[0].headers) names.push_back(name);
  // The request carries Host and then exactly the caller's two headers, in the order given. No
  // Accept, Connection or other header is added.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "Range"}));
}

TEST_P(TransferTest, PostSendsTheBodyWithoutAddingAContentType) {
  server.Route("/post", [](const Request& r) { return Reply{.body = r.body}; });
  TransferOptions o = Get(server.Url("/post"));
  o.method = "POST";
  o.hasBody = true;
  std::string payload(70000, 'p');  // large enough that libcurl would otherwise send Expect
  o.body = ToBytes(payload);
  Fetched f = Fetch(o);
  ASSERT_TRUE(f.result.ok()) << f.result.errorText;
  EXPECT_EQ(f.body.size(), payload.size());
  auto r = server.Requests().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, payload);
  // Neither a Content-Type nor an Expect header is added, even for a 70000-byte body.
  EXPECT_FALSE(r.HasHeader("Content-Type"));
  EXPECT_FALSE(r.HasHeader("Expect"));
}

TEST_P(TransferTest, SequentialTransfersReuseOneConnection) {
  server.Route("/small", [](const Request&) { return Reply{.body = "x"}; });
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(Fetch(Get(server.Url("/small"))).result.ok());
  // All twenty sequential fetches on one thread arrive over a single server connection.
  EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST_P(TransferTest, ThreadsReuseConnectionsWithoutSharingOneAtATime) {
  server.Route("/small", [](const Request&) { return Reply{.body = "x"}; });
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        if (!Fetch(Get(server.Url("/small"))).result.ok()) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // At most one connection per thread shows that connections are reused, and 40 requests shows
  // that none were lost.
  EXPECT_LE(server.ConnectionCount(), kThreads);
  EXPECT_EQ(server.Requests().size(), 40u);
}

TEST_P(TransferTest, KeepsContentEncodedBytesAsReceived) {
  // The gzip magic bytes are followed by plain text, so any decoding attempt would fail or alter
  // the body. Byte equality proves the body is passed through untouched.
  const std::string raw = std::string("\x1f\x8b\x08\x00", 4) + "not really gzip";
  server.Route("/z", [&](const Request&) {
    return Reply{.headers = {{"Content-Encoding", "gzip"}}, .body = raw};
  });
  Fetched f = Fetch(Get(server.Url("/z")));
  ASSERT_TRUE(f.result.ok()) << f.result.errorText;
  EXPECT_EQ(f.body, raw);
  EXPECT_FALSE(server.Requests().at(0).HasHeader("Accept-Encoding"));
}

struct BrokenCase {
  const char* name;
  Reply reply;
  TransferError expected;
};

TEST_P(TransferTest, ABrokenAnswerIsAnErrorNeverSuccess) {
  // The cases are a body cut after 10 of 1000 bytes, the same cut ended by a reset, a chunked body
  // cut short, and no reply at all. Each must be a Receive error with text.
  const BrokenCase cases[] = {
      {"short body", Reply{.body = std::string(1000, 'b'), .cutAfter = 10}, TransferError::Receive},
      {"short body reset", Reply{.body = std::string(1000, 'b'), .cutAfter = 10, .reset = true},
       TransferError::Receive},
      {"cut chunked", Reply{.body = std::string(1000, 'b'), .chunked = true, .cutAfter = 10},
       TransferError::Receive},
      {"no reply", Reply{.noReply = true}, TransferError::Receive},
  };
  for (const auto& c : cases) {
    // A fresh server per case means no connection left by an earlier broken case is reused.
    TestServer fresh{TestServer::Options{.tls = GetParam()}};
    fresh.Route("/b", [&](const Request&) { return c.reply; });
    Fetched f = Fetch(Get(fresh.Url("/b")));
    EXPECT_EQ(f.result.error, c.expected) << c.name << ": " << f.result.errorText;
    EXPECT_FALSE(f.result.errorText.empty()) << c.name;
  }
}

TEST_P(TransferTest, SilenceLongerThanTheReceiveTimeoutIsATimeout) {
  server.Route("/slow", [](const Request&) { return Reply{.body = "late", .stallMs = 4000}; });
  TransferOptions o = Get(server.Url("/slow"));
  // The server stalls for 4000 ms. Finishing in under 2500 ms shows the 300 ms receive timeout
  // ended the transfer.
  o.receiveTimeoutMs = 300;
  auto start = std::chrono::steady_clock::now();
  Fetched f = Fetch(o);
  EXPECT_EQ(f.result.error, TransferError::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

TEST_P(TransferTest, FollowsRedirectsOnlyWhenAsked) {
  server.Route("/from", [](const Request&) {
    return Reply{.status = 302, .headers = {{"Location", "/to"}}, .body = "moved"};
  });
  server.Route("/to", [](const Request&) { return Reply{.body = "arrived"}; });
  TransferOptions o = Get(server.Url("/from"));
  Fetched followed = Fetch(o);
  EXPECT_EQ(followed.result.status, 200);
  EXPECT_EQ(followed.body, "arrived");
  EXPECT_EQ(followed.result.effectiveUrl, server.Url("/to"));
  // The headers are those of the final answer, so the 302's Location no longer shows.
  EXPECT_EQ(followed.result.Header("Location"), "");

  // With following off, the 302 itself comes back with its body and its Location header.
  o.followRedirects = false;
  Fetched kept = Fetch(o);
  EXPECT_EQ(kept.result.status, 302);
  EXPECT_EQ(kept.body, "moved");
  EXPECT_EQ(kept.result.Header("Location"), "/to");
}

TEST_P(TransferTest, SinksStopTheTransfer) {
  server.Route("/big", [](const Request&) { return Reply{.body = std::string(1 << 20, 'b')}; });
  std::int64_t seen = 0;
  // The body sink refuses its first chunk, so fewer than 1 MiB is ever seen.
  TransferResult byBody =
      Transfer(Get(server.Url("/big")), [&](const std::uint8_t*, std::size_t n) {
        seen += static_cast<std::int64_t>(n);
        return false;
      });
  EXPECT_EQ(byBody.error, TransferError::Aborted);
  EXPECT_LT(seen, 1 << 20);

  bool bodySeen = false;
  // The head callback gets the status before any body arrives. Returning false for a 200 aborts
  // the transfer with the status still filled in and no body chunk delivered.
  TransferResult byHead = Transfer(
      Get(server.Url("/big")), [&](const std::uint8_t*, std::size_t) { return bodySeen = true; },
      [](const TransferResult& head) { return head.status != 200; });
  EXPECT_EQ(byHead.error, TransferError::Aborted);
  EXPECT_EQ(byHead.status, 200);
  EXPECT_FALSE(bodySeen);

  // The abort flag is already set when Transfer starts, so it ends as Aborted.
  std::atomic<bool> abort{true};
  TransferResult byFlag = Transfer(
      Get(server.Url("/big")), [](const std::uint8_t*, std::size_t) { return true; }, {}, &abort);
  EXPECT_EQ(byFlag.error, TransferError::Aborted);
}

// Names each instance by its parameter, as Tls or Plain.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, TransferTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

TEST(TransferFailure, AClosedPortIsAConnectErrorWithoutAStatus) {
  TransferResult r = Transfer(Get("http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/"),
                              [](const std::uint8_t*, std::size_t) { return true; });
  EXPECT_EQ(r.error, TransferError::Connect);
  // Nothing was answered, so the status stays 0.
  EXPECT_EQ(r.status, 0);
}

TEST(TransferFailure, VerifiedTlsRejectsASelfSignedCertificate) {
  TestServer server{TestServer::Options{.tls = true, .untrustedCertificate = true}};
  TransferOptions o = Get(server.Url("/"));
  TransferResult r = Transfer(o, [](const std::uint8_t*, std::size_t) { return true; });
  // Default options verify the certificate, so the untrusted one fails at connect time.
  EXPECT_EQ(r.error, TransferError::Connect);
}

}  // namespace
}  // namespace brisklet::platform::http
