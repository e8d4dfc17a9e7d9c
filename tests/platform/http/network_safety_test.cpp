// What the HTTP layer refuses to send or follow, against the test servers: other schemes,
// header injection, unverified certificates, https-to-http redirects, endless bodies and
// trickling servers; and what it makes of pasted addresses and gb2312 pages.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/codepage.h"
#include "platform/http/charset.h"
#include "platform/http/cookie_store.h"
#include "platform/http/http_transfer.h"
#include "platform/http/request_text.h"
#include "platform/http/tls_policy.h"
#include "platform/http/web_request.h"
#include "tests/platform/http/fetch.h"
#include "tests/support/test_server.h"
#include "tests/support/tls_identity.h"

namespace brisklet::platform::http {
namespace {

using test::BodySource;
using test::Reply;
using test::Request;
using test::TestServer;

using testing_fetch::Fetch;
using testing_fetch::Fetched;
using testing_fetch::Get;

// Puts the process's TLS policy back when the test ends.
class PolicyGuard {
 public:
  // The comma expression runs test::TrustTestIdentity() first and only then reads
  // CurrentTlsPolicy(), so the policy saved is the one with the test identity already trusted, and
  // that is what the destructor puts back.
  PolicyGuard() : saved_((test::TrustTestIdentity(), CurrentTlsPolicy())) {}
  // Runs on every way out of a test, including a failed ASSERT, which returns from the test body,
  // so one test's SetTlsPolicy calls never reach the next test.
  ~PolicyGuard() { SetTlsPolicy(saved_); }

 private:
  TlsPolicy saved_;
};

// Each address must fail as TransferError::Connect with an empty body. The scheme-less entries
// show that no scheme is guessed from the host.
TEST(Protocols, OnlyHttpAndHttpsAreFetched) {
  TestServer listener;  // stands in for a local service such as Redis
  const std::string port = std::to_string(listener.Port());
  for (const std::string& url : std::vector<std::string>{
           "gopher://127.0.0.1:" + port + "/_SET%20pwned%201%0D%0AQUIT%0D%0A/x.zip",
           "file:///etc/passwd", "ftp://127.0.0.1:" + port + "/x.zip",
           "dict://127.0.0.1:" + port + "/info",
           "127.0.0.1:" + port + "/x.zip",  // no scheme: not guessed
           "ftp.example.invalid/x.zip",     // libcurl would guess ftp from the name
       }) {
    Fetched f = Fetch(Get(url));
    EXPECT_EQ(f.result.error, TransferError::Connect) << url;
    EXPECT_EQ(f.body, "") << url;
  }
  // Checked once after the loop, so a single connection from any of the six addresses fails the
  // test, even one whose error code looked right.
  EXPECT_EQ(listener.ConnectionCount(), 0);
}

// A plain http server answers 302 toward each non-http target in turn. The fetch must not succeed,
// must carry none of the target's content, and must never touch the listener.
TEST(Protocols, ARedirectToAnotherSchemeIsNotFollowed) {
  TestServer listener;
  TestServer server;
  const std::string port = std::to_string(listener.Port());
  for (const std::string& target :
       std::vector<std::string>{"gopher://127.0.0.1:" + port + "/_SET%20pwned%201%0D%0A",
                                "file:///etc/passwd", "dict://127.0.0.1:" + port + "/x"}) {
    // The route is registered again for each target. The lambda captures target by value, so the
    // reply does not depend on the loop variable after the pass ends.
    server.Route("/r", [target](const Request&) {
      return Reply{.status = 302, .headers = {{"Location", target}}};
    });
    Fetched f = Fetch(Get(server.Url("/r")));
    EXPECT_FALSE(f.result.ok()) << target;
    // "root:" is how the system password file normally begins, so this catches a followed file
    // redirect even if the result code had been ok.
    EXPECT_EQ(f.body.find("root:"), std::string::npos) << target;
  }
  EXPECT_EQ(listener.ConnectionCount(), 0);
}

// Each bad header is tried two ways. Fetch must fail at TransferError::Send.
// WebRequest::SetRequestHeader must refuse it with a LastError, and the request then still goes
// out without it, so the server sees exactly one request per header.
TEST(HeaderInjection, LineBreaksInHeadersNeverGoOut) {
  TestServer server;
  server.Route("/", [](const Request&) { return Reply{.body = "ok"}; });
  server.Route("/smuggled", [](const Request&) { return Reply{.body = "smuggled"}; });
  // Covers CR LF, a lone LF, a lone CR, a cookie value that would end the headers and begin a
  // second request, a NUL kept inside the value by the explicit length 3, and names holding a line
  // break, a colon or a space.
  const std::vector<Header> bad = {
      {"X-A", "1\r\nX-Evil: 1"},
      {"X-A", "1\nX-Evil: 1"},
      {"X-A", "1\rX-Evil: 1"},
      {"Cookie", "a=1\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"X-A", std::string("1\0X", 3)},
      {"X-A\r\nX-Evil", "1"},
      {"X-A: 1\r\nX-Evil", "1"},
      {"X A", "1"},
  };
  for (const Header& h : bad) {
    TransferOptions o = Get(server.Url("/"));
    o.headers = {h};
    Fetched f = Fetch(o);
    // A Send error means nothing reached the server from the Fetch path. That is why the count at
    // the end matches the WebRequest sends alone.
    EXPECT_EQ(f.result.error, TransferError::Send) << h.name << ": " << h.value;
    WebRequest request;
    request.Open("GET", server.Url("/"));
    EXPECT_FALSE(request.SetRequestHeader(h.name, h.value)) << h.name;
    EXPECT_FALSE(request.LastError().empty());
    request.Send();  // goes out without the refused header
    // Refusing one header leaves the request usable: it still completes with 200.
    EXPECT_EQ(request.Status(), 200);
  }
  // Every logged path must be "/". A "/smuggled" entry would mean the cookie case had split into
  // two requests on the wire.
  for (const Request& r : server.Requests()) {
    EXPECT_EQ(r.path, "/");
    EXPECT_FALSE(r.HasHeader("X-Evil"));
    EXPECT_FALSE(r.HasHeader("X-A"));
  }
  // bad holds 8 headers, so exactly 8 requests are expected, one from each WebRequest send and
  // none from Fetch.
  EXPECT_EQ(server.Requests().size(), bad.size());
}

// With no proxy configured, a Proxy-Authorization header given in the options is dropped rather
// than sent to the origin, and the fetch still succeeds.
TEST(ProxyHeaders, ProxyAuthorizationGoesToTheProxyOnly) {
  TestServer server;
  server.Route("/", [](const Request&) { return Reply{.body = "ok"}; });
  TransferOptions o = Get(server.Url("/"));
  o.headers = {{"Proxy-Authorization", "Basic dXNlcjpzZWNyZXQ="}};
  EXPECT_TRUE(Fetch(o).result.ok());
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_FALSE(server.Requests()[0].HasHeader("Proxy-Authorization"));  // no proxy: dropped
}

// The steps go from strict to loose. The default policy refuses. Ignore flags for other faults
// still refuse. kIgnoreUnknownCa lets the fetch through. Naming the server's own PEM as caFile
// trusts it. verify=false takes anything.
TEST(Certificates, ASelfSignedServerIsRefusedUnlessItsCertificateIsNamed) {
  PolicyGuard guard;
  TestServer server{TestServer::Options{.tls = true, .untrustedCertificate = true}};
  server.Route("/", [](const Request&) { return Reply{.body = "secret"}; });
  SetTlsPolicy({});  // the defaults: checks on, the system's trust store
  Fetched refused = Fetch(Get(server.Url("/")));
  // The refusal comes back as Connect, not as a separate certificate code; only errorText mentions
  // the certificate.
  EXPECT_EQ(refused.result.error, TransferError::Connect);
  EXPECT_NE(refused.result.errorText.find("certificate"), std::string::npos)
      << refused.result.errorText;
  EXPECT_EQ(refused.body, "");

  // Single ignore flags keep their own meaning: a wrong date or usage is not an unknown issuer.
  for (int flags : {kIgnoreExpired, kIgnoreWrongUsage, kIgnoreWrongName}) {
    TransferOptions o = Get(server.Url("/"));
    o.ignoredCertErrors = flags;
    // Each of these flags waives a different check from the one this self-signed certificate fails
    // (its issuer), so the connection is still refused.
    EXPECT_EQ(Fetch(o).result.error, TransferError::Connect) << flags;
  }
  TransferOptions unknownCa = Get(server.Url("/"));
  unknownCa.ignoredCertErrors = kIgnoreUnknownCa;
  // kIgnoreUnknownCa is the one flag matching this server's fault, so the body arrives.
  EXPECT_EQ(Fetch(unknownCa).body, "secret");

  // The server's own certificate, written to a temporary file and then named as caFile, becomes a
  // trust anchor for the next fetch.
  const std::string file = testing::TempDir() + "/untrusted-server.pem";
  { std::ofstream(file) << server.CertificatePem(); }
  SetTlsPolicy({.verify = true, .caFile = file});
  EXPECT_EQ(Fetch(Get(server.Url("/"))).body, "secret");

  // No caFile and no ignore flags: turning verification off is enough on its own.
  SetTlsPolicy({.verify = false});
  EXPECT_EQ(Fetch(Get(server.Url("/"))).body, "secret");
  // Cleanup still runs after a failed EXPECT, because EXPECT does not return from the test.
  std::remove(file.c_str());
}

// The certificate is trusted through caFile, but it names other.test rather than the address
// fetched. Only flags that waive the name check should reach the body.
TEST(Certificates, AWrongNameIsItsOwnError) {
  PolicyGuard guard;
  // A certificate the ca_file trusts, for another name than the address used.
  TestServer server{TestServer::Options{
      .tls = true, .untrustedCertificate = true, .certificateNames = "DNS:other.test"}};
  server.Route("/", [](const Request&) { return Reply{.body = "named"}; });
  const std::string file = testing::TempDir() + "/other-name.pem";
  { std::ofstream(file) << server.CertificatePem(); }
  SetTlsPolicy({.verify = true, .caFile = file});
  // Each pair is the ignore flags to set and whether the body is expected to arrive.
  const std::pair<int, bool> cases[] = {
      {0, false},
      {kIgnoreUnknownCa, false},  // the chain is fine; the name is what is wrong
      {kIgnoreExpired, false},
      {kIgnoreWrongName, true},
      {kIgnoreAllCertErrors, true},
  };
  for (const auto& [flags, reached] : cases) {
    TransferOptions o = Get(server.Url("/"));
    o.ignoredCertErrors = flags;
    Fetched f = Fetch(o);
    // Comparing as a bool lets one line check both outcomes: a refused fetch has an empty body, a
    // reached one has "named". errorText is printed to explain a mismatch.
    EXPECT_EQ(f.body == "named", reached) << flags << " " << f.result.errorText;
  }
  std::remove(file.c_str());
}

TEST(Certificates, TheCaFileAddsToTheSystemStoreAndKeepsItsOwnAnchor) {
  PolicyGuard guard;
  TestServer trusted{TestServer::Options{.tls = true}};
  trusted.Route("/", [](const Request&) { return Reply{.body = "ok"}; });
  SetTlsPolicy({.verify = true, .caFile = test::TestCertificateFile()});
  EXPECT_EQ(Fetch(Get(trusted.Url("/"))).body, "ok");
  // With the same server and no caFile the fetch fails. This shows the earlier success came from
  // the file.
  SetTlsPolicy({.verify = true});
  EXPECT_EQ(Fetch(Get(trusted.Url("/"))).result.error, TransferError::Connect);
}

// /up redirects straight to http. /hop first goes to /up on the same https server. In both cases
// the downgrade is not followed: the 302 from /up is the answer and the plain server is never
// asked.
TEST(Redirects, HttpsToHttpIsRefusedAndTheRedirectIsTheAnswer) {
  TestServer plain;
  plain.Route("/x", [](const Request&) { return Reply{.body = "plain"}; });
  TestServer secure{TestServer::Options{.tls = true}};
  const std::string down = plain.Url("/x");
  secure.Route("/up", [down](const Request&) {
    return Reply{.status = 302, .headers = {{"Location", down}}};
  });
  // The relative Location resolves against the https server, so this hop is no downgrade and is
  // followed.
  secure.Route("/hop", [](const Request&) {
    return Reply{.status = 302, .headers = {{"Location", "/up"}}};
  });
  for (const char* path : {"/up", "/hop"}) {
    Fetched f = Fetch(Get(secure.Url(path)));
    // A refused downgrade is not an error, so result.ok() holds. The numeric error code is printed
    // only to diagnose a failure.
    EXPECT_TRUE(f.result.ok()) << f.result.errorText << " " << static_cast<int>(f.result.error);
    EXPECT_EQ(f.result.status, 302);
    EXPECT_EQ(f.result.Header("Location"), down);
    // For /hop this shows the first redirect was followed and only the step to http was stopped.
    EXPECT_EQ(f.result.effectiveUrl, secure.Url("/up"));
    EXPECT_EQ(f.body, "");
  }
  EXPECT_TRUE(plain.Requests().empty());
  // http to https to http: the last step is the downgrade.
  TestServer start;
  // start is plain http and sends the client up to https /up, which then points back down to http.
  const std::string up = secure.Url("/up");
  start.Route("/go", [up](const Request&) {
    return Reply{.status = 302, .headers = {{"Location", up}}};
  });
  // The upgrade is followed, and the downgrade from /up is refused, so the final answer is /up's
  // 302.
  EXPECT_EQ(Fetch(Get(start.Url("/go"))).result.status, 302);
  EXPECT_TRUE(plain.Requests().empty());
  // Upwards is fine.
  EXPECT_EQ(Fetch(Get(start.Url("/go"))).result.effectiveUrl, secure.Url("/up"));
}

// ClearCookieStore runs before and after because the store is reached through free functions and
// so is shared across tests. The true fourth argument marks "s" as the secure cookie.
TEST(CookieStore, SecureCookiesGoOverHttpsOnly) {
  ClearCookieStore();
  StoreCookie("https://h.test/", "s", "1", true);
  StoreCookie("https://h.test/", "p", "2");
  StoreCookie("https://h.test/", "bad", "1\r\nX-Evil: 1");
  // Cookies come out in storing order, and the "bad" cookie with a line break in its value appears
  // for neither scheme.
  EXPECT_EQ(CookiesFor("https://h.test/a"), "s=1; p=2");
  EXPECT_EQ(CookiesFor("http://h.test/a"), "p=2");
  ClearCookieStore();
}

// Three sends share one WebRequest. A body one byte over kPageBodyLimit fails as Receive with no
// status and no body. A body exactly at the limit passes. With a sink set, the over-limit body
// streams whole.
TEST(BodyLimit, AKeptBodyPastTheLimitFailsAsACutBody) {
  TestServer server;
  server.Route("/big", [](const Request&) {
    // kPageBodyLimit + 1 is the smallest body that trips the limit; /fits sends the limit itself,
    // so the boundary is pinned on both sides.
    return Reply{.stream = BodySource::Pattern(kPageBodyLimit + 1)};
  });
  server.Route("/fits",
               [](const Request&) { return Reply{.stream = BodySource::Pattern(kPageBodyLimit)}; });
  WebRequest request;
  request.Open("GET", server.Url("/big"));
  request.Send();
  // The server sent 200, yet Status is 0: cutting the body fails the whole exchange rather than
  // keeping a truncated answer.
  EXPECT_EQ(request.Status(), 0);
  EXPECT_EQ(request.LastSendError(), TransferError::Receive);
  EXPECT_TRUE(request.ResponseBody().empty());
  request.Open("GET", server.Url("/fits"));
  request.Send();
  EXPECT_EQ(request.Status(), 200);
  // TakeResponseBody moves the body out, which is why ResponseBody is empty right after.
  Bytes body = request.TakeResponseBody();
  EXPECT_EQ(body.size(), static_cast<std::size_t>(kPageBodyLimit));
  EXPECT_TRUE(request.ResponseBody().empty());  // taken, not copied
  // A sink streams without a limit: the engines' way.
  std::int64_t streamed = 0;
  request.Open("GET", server.Url("/big"));
  // The sink is set after Open for this send. It receives each chunk as pointer and length and
  // keeps the transfer going by returning true.
  request.SetResponseSink([&](const std::uint8_t*, std::size_t n) {
    streamed += static_cast<std::int64_t>(n);
    return true;
  });
  request.Send();
  EXPECT_EQ(request.Status(), 200);
  // All kPageBodyLimit + 1 bytes reach the sink, so the limit applies only to bodies the request
  // keeps itself.
  EXPECT_EQ(streamed, kPageBodyLimit + 1);
}

// 200 bytes at 10 per second would take 20 s. The four 500 ms time-outs cap the exchange well
// before that, so Send ends with Timeout and status 0.
TEST(Deadline, ATricklingServerCannotHoldAnExchangeForever) {
  TestServer server;
  // A byte every tenth of a second never trips the idle time-outs.
  server.Route("/trickle", [](const Request&) {
    return Reply{.body = std::string(200, 't'), .bytesPerSecond = 10};
  });
  WebRequest request;
  request.SetTimeouts(500, 500, 500, 500);  // the whole exchange: 2 s
  request.Open("GET", server.Url("/trickle"));
  auto start = std::chrono::steady_clock::now();
  request.Send();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(request.LastSendError(), TransferError::Timeout);
  EXPECT_EQ(request.Status(), 0);
  // The lower bound shows the exchange was not cut early by an idle timer. The upper bound of 6 s
  // leaves slack for slow machines while still proving the cap.
  EXPECT_GE(took, std::chrono::milliseconds(1500));
  EXPECT_LT(took, std::chrono::seconds(6));
}

// The request is opened asynchronously, and header, time-outs, redirect option and sink are all
// changed after Send. The 100 ms stall keeps the request in flight while they change. Twenty
// rounds make a race likely to show.
TEST(AsynchronousSend, SettersAfterSendChangeTheNextRequestOnly) {
  TestServer server;
  server.Route("/", [](const Request&) { return Reply{.body = "ok", .stallMs = 100}; });
  for (int i = 0; i < 20; ++i) {
    WebRequest request;
    request.Open("GET", server.Url("/"), true);
    request.SetRequestHeader("X-Before", "1");
    request.Send();
    request.SetRequestHeader("X-After", "1");
    request.SetTimeouts(1, 1, 1, 1);
    request.SetOption(kOptionEnableRedirects, 0);
    request.SetResponseSink({});
    ASSERT_TRUE(request.WaitForResponse(10));
    // The 1 ms time-outs set after Send did not reach the running request, which still completes
    // with 200.
    EXPECT_EQ(request.Status(), 200);
  }
  // Covers all twenty rounds: each carries the header set before Send, and none carries the one
  // set after.
  for (const Request& r : server.Requests()) {
    EXPECT_TRUE(r.HasHeader("X-Before"));
    EXPECT_FALSE(r.HasHeader("X-After"));
  }
}

// Valid percent escapes stay as they are. A '%' not followed by two hex digits becomes "%25", so
// "100%/" gives "100%25/" and "%4" gives "%254". Spaces, control characters and the listed
// punctuation are escaped. GBK path and query text becomes escaped UTF-8. A GBK host becomes raw
// UTF-8 without escapes.
TEST(PastedAddresses, EncodeUrlKeepsWhatIsEncodedAndEncodesTheRest) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"http://h/a/b?c=d&e=f#g", "http://h/a/b?c=d&e=f#g"},
      {"http://h/a b.exe", "http://h/a%20b.exe"},
      {Gbk("http://h/安装包/x.exe?q=中"), "http://h/%E5%AE%89%E8%A3%85%E5%8C%85/x.exe?q=%E4%B8%AD"},
      {"http://h/%E4%B8%AD%20x", "http://h/%E4%B8%AD%20x"},
      {"http://h/100%/%zz/%4", "http://h/100%25/%25zz/%254"},
      {"http://h/a\"<>\\^`{|}", "http://h/a%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"http://h/a\r\nb\tc", "http://h/a%0D%0Ab%09c"},
      {Gbk("http://中文.test/x"), "http://\xE4\xB8\xAD\xE6\x96\x87.test/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeUrl(c.in), c.out) << c.in;
  // Encoding an encoded address with an ASCII host changes nothing; a non-ASCII host is only
  // converted, so each address is encoded once, by Transfer. (A fuzzing find: "\x01\0\n\xAD"
  // has no "/" at all and is all host.)
  for (const Case& c : cases) {
    // Only the non-ASCII host case has a raw \xE4 byte in its output. Every other output must come
    // back unchanged from a second EncodeUrl.
    if (c.out.find('\xE4') == std::string::npos) {
      EXPECT_EQ(EncodeUrl(c.out), c.out) << c.out;
    }
  }
  // Four bytes, the NUL kept by the explicit length. The input has no '/', and EncodeUrl must not
  // add one.
  const std::string allHost("\x01\0\n\xAD", 4);
  EXPECT_EQ(EncodeUrl(allHost).find('/'), std::string::npos);
}

// The route is registered only at the encoded path, so the request matches only if the path
// arrived encoded. The reply echoes r.target, which also shows the query: its GBK text and its
// space arrive as UTF-8 escapes and %20.
TEST(PastedAddresses, SpacesAndGbkReachTheServerEncoded) {
  TestServer server;
  server.Route("/%E5%AE%89%E8%A3%85%E5%8C%85/a%20b.exe",
               [](const Request& r) { return Reply{.body = r.target}; });
  Fetched f = Fetch(Get(Gbk("http://127.0.0.1:") + std::to_string(server.Port()) +
                        Gbk("/安装包/a b.exe?q=提取码 1234")));
  ASSERT_TRUE(f.result.ok()) << f.result.errorText;
  EXPECT_EQ(f.body, "/%E5%AE%89%E8%A3%85%E5%8C%85/a%20b.exe?q=%E6%8F%90%E5%8F%96%E7%A0%81%201234");
}

TEST(PageText, Gb2312AndItsKinAreReadAsGbk) {
  // \x81\x40 and \x86\xEA are GBK only; \x80 is the euro sign of code page 936.
  const std::string gbk = "\x81\x40 " + Gbk("中") + " \x86\xEA \x80";
  // Every spelling and case of the GBK family counts as the system charset, and the text passes
  // through byte for byte, including the GBK-only pairs and 0x80.
  for (const char* name : {"gb2312", "GB2312", "gbk", "CP936", "x-gbk"}) {
    EXPECT_TRUE(IsSystemCharset(name)) << name;
    EXPECT_EQ(PageTextToGbk(gbk, name), gbk) << name;
  }
  // A UTF-8 page loses its byte-order mark and is converted to GBK.
  EXPECT_EQ(PageTextToGbk("\xEF\xBB\xBF\xE4\xB8\xAD", "UTF-8"), Gbk("中"));

  TestServer server;
  // gbk is captured by reference. It is declared before server, so it outlives the server and
  // every call of this route.
  server.Route("/gb", [&](const Request&) {
    return Reply{.headers = {{"Content-Type", "text/html; charset=GB2312"}}, .body = gbk};
  });
  server.Route("/bom", [](const Request&) {
    return Reply{.headers = {{"Content-Type", "text/plain; charset=utf-8"}},
                 .body = "\xEF\xBB\xBFok"};
  });
  WebRequest request;
  request.Open("GET", server.Url("/gb"));
  request.Send();
  // ResponseText follows the charset in Content-Type: the GB2312 page comes back unchanged, and
  // the UTF-8 page comes back without its byte-order mark.
  EXPECT_EQ(request.ResponseText(), gbk);
  request.Open("GET", server.Url("/bom"));
  request.Send();
  EXPECT_EQ(request.ResponseText(), "ok");
}

}  // namespace
}  // namespace brisklet::platform::http
