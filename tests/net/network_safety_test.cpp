// What the request object and the page fetches refuse, against the test servers: header and
// cookie injection through every entry point, proxy credentials reaching the server, schemes
// other than http and https, redirects from https to http and Secure cookies over http,
// endless bodies and trickling servers; and gb2312 pages, and a regex that gives up.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "net/page_fetch.h"
#include "net/regex_object.h"
#include "net/request_object.h"
#include "platform/codepage.h"
#include "platform/http/cookie_store.h"
#include "platform/http/http_transfer.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/test_server.h"

namespace brisklet::net {
namespace {

using platform::Gbk;
using test::BodySource;
using test::Reply;
using test::Request;
using test::TestServer;

// Overlapping hits are counted too, since each search restarts one byte past the previous hit.
int CountOf(std::string_view text, std::string_view what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class NetworkSafetyTest : public testing::Test {
 protected:
  NetworkSafetyTest() {
    // The cookie store is cleared on both construction and destruction, so cookies set in one test
    // cannot reach another test's requests.
    platform::http::ClearCookieStore();
    server.Route("/", [](const Request&) { return Reply{.body = "ok"}; });
    // A second request slipped into the stream would show in the server log with this path instead
    // of "/".
    server.Route("/smuggled", [](const Request&) { return Reply{.body = "smuggled"}; });
  }
  ~NetworkSafetyTest() override { platform::http::ClearCookieStore(); }
  TestServer server;
};

TEST_F(NetworkSafetyTest, NoHeaderOrCookieEntryPointAddsLinesToTheRequest) {
  // If this text reached the wire unaltered, the blank line would end the headers and begin a
  // second GET.
  const std::string smuggle = "a=1\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string url = server.Url("/");
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  // Each case opens a fresh HttpRequest in the given cookie mode, lets set apply the refused text,
  // and sends. The lambda captures by value, so it can run after the builder returns.
  auto object = [&](int mode, std::function<void(HttpRequest&)> set) {
    return [=] {
      HttpRequest request;
      request.Init();
      request.SetCookieMode(mode);
      request.Open("GET", url);
      set(request);
      request.Send();
      EXPECT_EQ(request.Status(), 200);  // the request goes out without the refused text
    };
  };
  const Case cases[] = {
      {"SetRequestHeader value",
       object(0, [](HttpRequest& r) { r.SetRequestHeader("X-A", "1\r\nX-Evil: 1"); })},
      {"SetRequestHeader name",
       object(0, [](HttpRequest& r) { r.SetRequestHeader("X-Evil: 1\r\nX-A", "1"); })},
      {"header block bare LF",
       object(0, [](HttpRequest& r) { r.SetRequestHeaders("X-A: 1\nX-Evil: 1"); })},
      {"cookies, mode 0", object(0, [&](HttpRequest& r) { r.SetCookies(smuggle); })},
      {"cookies, mode 1", object(1, [&](HttpRequest& r) { r.SetCookies(smuggle); })},
      {"cookies, mode 2", object(2, [&](HttpRequest& r) { r.SetCookies(smuggle); })},
      {"cookie header, mode 1",
       object(1, [](HttpRequest& r) { r.SetRequestHeader("Cookie", "a=1\rX-Evil: 1"); })},
      {"PageFetch cookies",
       [&] {
         PageFetchArgs a{.url = url, .cookies = smuggle};
         EXPECT_EQ(ToText(PageFetch(a)), "ok");
       }},
      {"PageFetch header bare LF",
       [&] {
         PageFetchArgs a{.url = url, .headers = "X-A: 1\nX-Evil: 1"};
         EXPECT_EQ(ToText(PageFetch(a)), "ok");
       }},
      {"PageFetch header bare CR",
       [&] {
         PageFetchArgs a{.url = url, .headers = "X-A: 1\rX-Evil: 1\r\nX-B: 2"};
         EXPECT_EQ(ToText(PageFetch(a)), "ok");
       }},
      {"ApiPageFetch header bare LF",
       [&] {
         ApiPageFetchArgs a{.url = url, .headers = "X-A: 1\nX-Evil: 1"};
         // ApiPageFetch refuses the whole call rather than dropping the bad text: it returns empty
         // and sets status text 710.
         EXPECT_EQ(ApiPageFetch(a), "");
         EXPECT_EQ(a.statusText, Gbk("710 设置协议头失败!"));
       }},
      {"ApiPageFetch cookies",
       [&] {
         ApiPageFetchArgs a{.url = url, .cookies = smuggle};
         EXPECT_EQ(ApiPageFetch(a), "");
         EXPECT_EQ(a.statusText, Gbk("710 设置协议头失败!"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearLog();
    c.run();
    // For every logged request: the path is still "/", there is no X-Evil header, there is exactly
    // one end of headers, and the Cookie header holds no CR or LF.
    for (const Request& r : server.Requests()) {
      EXPECT_EQ(r.path, "/");
      EXPECT_FALSE(r.HasHeader("X-Evil"));
      EXPECT_EQ(CountOf(r.head, "\r\n\r\n"), 1);
      EXPECT_EQ(r.Header("Cookie").find_first_of("\r\n"), std::string::npos);
    }
    // Zero requests is allowed, for the entry points that refuse before sending.
    EXPECT_LE(server.Requests().size(), 1u);
  }
}

TEST_F(NetworkSafetyTest, ASetCookieWithABareCrIsNotKept) {
  server.Route("/set", [](const Request&) {
    // The first cookie carries a bare CR; only the well-formed b=2 may be stored and sent back.
    return Reply{.headers = {{"Set-Cookie", "a=1\rX-Evil: 1"}, {"Set-Cookie", "b=2; path=/"}}};
  });
  // Modes 1 and 2 both send stored cookies on the next request; mode 0 is not tried here.
  for (int mode : {1, 2}) {
    HttpRequest request;
    request.Init();
    request.SetCookieMode(mode);
    request.Open("GET", server.Url("/set"));
    request.Send();
    // Cleared after the first send, so the check sees only the follow-up request.
    server.ClearLog();
    request.Open("GET", server.Url("/"));
    request.Send();
    ASSERT_EQ(server.Requests().size(), 1u) << mode;
    EXPECT_EQ(server.Requests()[0].Header("Cookie"), "b=2") << mode;
  }
  // The page fetches report received cookies in their own output fields, with the same refusal
  // applied.
  PageFetchArgs page{.url = server.Url("/set")};
  PageFetch(page);
  EXPECT_EQ(page.cookiesOut, "b=2");
  ApiPageFetchArgs api{.url = server.Url("/set")};
  ApiPageFetch(api);
  EXPECT_EQ(api.responseCookies, "b=2");
}

TEST(ProxyCredentials, OverHttpsTheyReachTheProxyOnceAndNeverTheServer) {
  // Over a CONNECT tunnel to a TLS origin, the credentials belong in the CONNECT head alone and
  // must not be repeated to the origin.
  TestServer origin{TestServer::Options{.tls = true}};
  origin.Route("/page", [](const Request&) { return Reply{.body = "page"}; });
  test::ConnectProxy proxy;
  PageFetchArgs args{.url = origin.Url("/page"),
                     .proxy = proxy.Address(),
                     .proxyUser = "user",
                     .proxyPassword = "secret"};
  EXPECT_EQ(ToText(PageFetch(args)), "page");
  ASSERT_EQ(origin.Requests().size(), 1u);
  EXPECT_FALSE(origin.Requests()[0].HasHeader("Proxy-Authorization"));
  ASSERT_EQ(proxy.ConnectHeads().size(), 1u);
  const std::string head = proxy.ConnectHeads()[0];
  EXPECT_EQ(CountOf(head, "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ="), 1) << head;
}

TEST(ProxyCredentials, ThroughAPlainProxyTheHeaderGoesOutOnce) {
  // A plain test server stands in as the proxy. The fetch result is not checked, only that the
  // single request reaching the proxy carries the header once.
  TestServer proxy;
  PageFetchArgs args{.url = "http://example.invalid/page",
                     .proxy = "127.0.0.1:" + std::to_string(proxy.Port()),
                     .proxyUser = "user",
                     .proxyPassword = "secret"};
  PageFetch(args);
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(CountOf(proxy.Requests()[0].head, "Proxy-Authorization:"), 1);
}

TEST_F(NetworkSafetyTest, EachCallerDecidesWhatAnAddressWithoutHttpMeans) {
  const std::string port = std::to_string(server.Port());
  // The request object takes a bare host as http, as it always did.
  HttpRequest request;
  request.Init();
  request.Open("GET", "127.0.0.1:" + port + "/");
  request.Send();
  EXPECT_EQ(request.Status(), 200);
  EXPECT_EQ(server.ConnectionCount(), 1);
  // Everything else is refused before a connection.
  TestServer listener;
  const std::string other = std::to_string(listener.Port());
  // Each non-http scheme is refused by all three entry points. HttpRequest reports status 0 with
  // no body, PageFetch returns empty, and ApiPageFetch sets status text 701.
  for (const std::string& url : std::vector<std::string>{
           "gopher://127.0.0.1:" + other + "/_SET%20pwned%201%0D%0AQUIT%0D%0A/x.zip",
           "file:///etc/passwd", "ftp://127.0.0.1:" + other + "/x",
           "dict://127.0.0.1:" + other + "/x"}) {
    request.Open("GET", url);
    request.Send();
    EXPECT_EQ(request.Status(), 0) << url;
    EXPECT_TRUE(request.ResponseBody().empty()) << url;
    EXPECT_TRUE(PageFetch(url).empty()) << url;
    ApiPageFetchArgs api{.url = url};
    EXPECT_EQ(ApiPageFetch(api), "") << url;
    EXPECT_EQ(api.statusText, Gbk("701 解析URL地址失败!")) << url;
  }
  // PageFetch uses its address unchanged: without a scheme there is nothing to fetch.
  EXPECT_TRUE(PageFetch("127.0.0.1:" + other + "/").empty());
  ApiPageFetchArgs bare{.url = "127.0.0.1:" + other + "/"};
  ApiPageFetch(bare);
  EXPECT_EQ(bare.statusText, Gbk("701 解析URL地址失败!"));
  // No connection reached the listener, so every refusal came before connecting.
  EXPECT_EQ(listener.ConnectionCount(), 0);
}

TEST(Redirects, TheObjectNeverFollowsFromHttpsToHttpNorSendsSecureCookiesOverHttp) {
  platform::http::ClearCookieStore();
  TestServer plain;
  plain.Route("/x", [](const Request&) { return Reply{.body = "plain"}; });
  TestServer secure{TestServer::Options{.tls = true}};
  const std::string down = plain.Url("/x");
  // Over TLS, /login sets a Secure cookie s and a plain cookie p.
  secure.Route("/login", [](const Request&) {
    return Reply{
        .headers = {{"Set-Cookie", "s=1; Path=/; Secure; HttpOnly"}, {"Set-Cookie", "p=2"}}};
  });
  secure.Route("/up", [down](const Request&) {
    return Reply{.status = 302, .headers = {{"Location", down}}};
  });
  // Mode 0 checks only the redirect; modes 1 and 2 also check which cookies go where.
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    HttpRequest request;
    request.Init();
    request.SetCookieMode(mode);
    request.Open("GET", secure.Url("/login"));
    request.Send();
    request.Open("GET", secure.Url("/up"));
    request.Send();
    // The 302 to plain http is handed back to the caller, not followed; the plain server's empty
    // log shows no request went out.
    EXPECT_EQ(request.Status(), 302);
    EXPECT_EQ(request.GetResponseHeader("Location"), down);
    EXPECT_TRUE(plain.Requests().empty());
    if (mode == 0) continue;
    // The same host over plain http, asked for directly: the Secure cookie stays behind.
    request.Open("GET", down);
    request.Send();
    ASSERT_FALSE(plain.Requests().empty());
    // Over http only p is sent; the Secure s stays behind.
    EXPECT_EQ(plain.Requests().back().Header("Cookie"), "p=2");
    plain.ClearLog();
    request.Open("GET", secure.Url("/"));
    request.Send();
    // Back over https both are sent, in the order s then p.
    EXPECT_EQ(secure.Requests().back().Header("Cookie"), "s=1; p=2");
  }
  platform::http::ClearCookieStore();
}

TEST_F(NetworkSafetyTest, PageFetchesCapTheBodyAndTheWholeExchange) {
  server.Route("/big", [](const Request&) {
    // One byte over kPageBodyLimit: both fetches fail instead of returning a truncated body, and
    // ApiPageFetch reports status text 713.
    return Reply{.stream = BodySource::Pattern(platform::http::kPageBodyLimit + 1)};
  });
  server.Route("/trickle", [](const Request&) {
    // 100 bytes at 10 bytes/s take 10 s, far longer than the 1-second timeouts below.
    return Reply{.body = std::string(100, 't'), .bytesPerSecond = 10};
  });
  EXPECT_TRUE(PageFetch(server.Url("/big")).empty());
  ApiPageFetchArgs api{.url = server.Url("/big")};
  EXPECT_EQ(ApiPageFetch(api), "");
  EXPECT_EQ(api.statusText, Gbk("713 读取数据失败!"));

  auto start = std::chrono::steady_clock::now();
  PageFetchArgs page{.url = server.Url("/trickle"), .timeoutSeconds = 1};  // 4 s in all
  EXPECT_TRUE(PageFetch(page).empty());
  ApiPageFetchArgs slow{.url = server.Url("/trickle"), .timeout = 1};
  EXPECT_EQ(ApiPageFetch(slow), "");
  // Both trickle fetches together must give up in under 9 s, less than the 10 s the body alone
  // would take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
}

TEST_F(NetworkSafetyTest, PastedAddressesAreEncodedByEveryFetch) {
  // The route is the encoded form every fetch must produce from the GBK address: the space becomes
  // %20 and the query is encoded too. The handler echoes the raw request target, so the body shows
  // what was sent.
  server.Route("/%E5%AE%89%E8%A3%85%E5%8C%85/a%20b.exe",
               [](const Request& r) { return Reply{.body = r.target}; });
  const std::string pasted = Gbk("/安装包/a b.exe?pwd=提取码");
  const std::string expected =
      "/%E5%AE%89%E8%A3%85%E5%8C%85/a%20b.exe?pwd=%E6%8F%90%E5%8F%96%E7%A0%81";
  EXPECT_EQ(ToText(PageFetch(server.Url(pasted))), expected);
  ApiPageFetchArgs api{.url = server.Url(pasted)};
  EXPECT_EQ(ApiPageFetch(api), expected) << api.statusText;
  HttpRequest request;
  request.Init();
  request.Open("GET", server.Url(pasted));
  request.Send();
  EXPECT_EQ(request.ResponseBodyText(), expected);
}

TEST_F(NetworkSafetyTest, Gb2312PagesAreReadAsGbk) {
  // \x81\x40 and \x86\xEA exist in GBK only, \x80 is code page 936's euro sign.
  const std::string gbkOnly = "\x81\x40 " + Gbk("中") + " \x86\xEA \x80";
  // Each label in the list must be read with the wider GBK table, so the page comes back byte for
  // byte, including bytes outside gb2312.
  for (const char* charset : {"gb2312", "GB2312", "x-gbk", "CP936"}) {
    const std::string page = std::string("<meta charset=") + charset + ">" + gbkOnly;
    server.Route("/page", [page](const Request&) { return Reply{.body = page}; });
    EXPECT_EQ(ApiPageFetch(server.Url("/page")), page) << charset;
  }
  server.Route("/bom", [](const Request&) {
    return Reply{.body = "\xEF\xBB\xBF<meta charset=utf-8>\xE4\xB8\xAD"};
  });
  // A UTF-8 page with a byte-order mark comes back converted to GBK, with the mark removed, from
  // both ApiPageFetch and ResponseTextUtf8.
  EXPECT_EQ(ApiPageFetch(server.Url("/bom")), "<meta charset=utf-8>" + Gbk("中"));
  HttpRequest request;
  request.Init();
  request.Open("GET", server.Url("/bom"));
  request.Send();
  EXPECT_EQ(request.ResponseTextUtf8(), "<meta charset=utf-8>" + Gbk("中"));
}

TEST(RegexLimits, AnEngineThatGivesUpIsAFailureNotNoMatch) {
  RegexObject regex;
  // (a|aa)+$ against 40 a's followed by "b z" needs so much backtracking that the engine gives up.
  // Execute then returns false with no matches, rather than reporting that nothing matched or
  // falling through to the z branch.
  EXPECT_FALSE(regex.Execute("(a|aa)+$|z", std::string(40, 'a') + "b z"));
  EXPECT_EQ(regex.MatchCount(), 0);
  // On a short subject the same pattern finishes, and the z branch gives the only match, numbered
  // from 1.
  EXPECT_TRUE(regex.Execute("(a|aa)+$|z", "aab z"));
  EXPECT_EQ(regex.MatchCount(), 1);
  EXPECT_EQ(regex.MatchText(1), "z");
}

TEST(RegexLimits, SubMatchOffsetsCostTimeInProportionToTheSubject) {
  std::string subject;
  // Each unit is 3 bytes, a two-byte character plus "a", so 10000 units make 30000 bytes.
  for (int i = 0; i < 10000; ++i) subject += Gbk("中a");  // 30 KB
  RegexObject regex;
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(regex.Execute("(a)", subject));
  // All 10000 matches, with their group offsets, must be found within 2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_EQ(regex.MatchCount(), 10000);
  int position = 0;
  EXPECT_EQ(regex.SubMatchText(10000, 1, &position), "a");
  // Positions are 0-based byte offsets. Match 10000 is in unit 9999, which starts at 3 × 9999; its
  // "a" comes after the two-byte character, at 29999.
  EXPECT_EQ(position, 3 * 9999 + 2);
  // Groups before the match (a look-behind) still get their own offsets.
  ASSERT_TRUE(regex.Execute(Gbk("(?<=(中))a"), Gbk("中a中a")));
  // Match 2 is the second "a"; its look-behind group is the character just before it, which starts
  // at byte 3.
  EXPECT_EQ(regex.SubMatchText(2, 1, &position), Gbk("中"));
  EXPECT_EQ(position, 3);
}

}  // namespace
}  // namespace brisklet::net
