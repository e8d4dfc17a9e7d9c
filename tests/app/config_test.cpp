/*
 * Tests config parsing, problem reporting, loading from the settings folder and the network
 * section's effect on TLS connections. ParseConfig cases check defaults, section scoping, comment
 * stripping, GBK conversion and malformed input; ConfigProblems cases check line-numbered
 * messages. The LoadConfigTest cases work on real files in the sandbox and, for TLS, against a
 * local server whose certificate is marked untrusted.
 */
#include "app/core/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/http/http_transfer.h"
#include "platform/http/tls_policy.h"
#include "tests/app/app_fixture.h"
#include "tests/support/test_server.h"
#include "tests/support/tls_identity.h"

namespace brisklet::app {
namespace {

TEST(ParseConfig, EmptyTextGivesTheDefaults) {
  Config c = ParseConfig("");
  EXPECT_EQ(c.baiduPattern, "pan.baidu");
  EXPECT_EQ(c.lanzouPattern, "lanzoux.com");
  EXPECT_EQ(c.tianyiPattern, "cloud.189.cn");
  EXPECT_EQ(c.baiduSharePrefix, "https://pan.baidu.com/s/");
  // maker, qr_upload and qr_site all default to builtin, which is why WantsBuiltin holds for empty
  // text.
  EXPECT_EQ(c.maker, "builtin");
  EXPECT_EQ(c.qrUpload, "builtin");
  EXPECT_EQ(c.qrSite, "builtin");
  EXPECT_EQ(c.qrKid, "");
  EXPECT_TRUE(c.WantsBuiltin());
}

TEST(ParseConfig, OriginsOfServiceValues) {
  // qr_site = BuiltIn still counts as built in, as the later OriginOf results show, so the value
  // is matched regardless of case.
  Config c = ParseConfig("[services]\nmaker = host.example:8443\nqr_upload =\nqr_site = BuiltIn\n");
  EXPECT_EQ(c.OriginOf(c.maker), "https://host.example:8443");
  EXPECT_EQ(c.OriginOf(c.qrUpload), "");  // empty: not configured
  EXPECT_EQ(c.OriginOf(c.qrSite), "");    // built in, but not started
  // Once builtinOrigin is set, built-in values resolve to it.
  c.builtinOrigin = "http://127.0.0.1:4242";
  EXPECT_EQ(c.OriginOf(c.qrSite), "http://127.0.0.1:4242");
  EXPECT_TRUE(c.WantsBuiltin());
  // With all three service values empty, nothing wants the built-in server.
  EXPECT_FALSE(ParseConfig("[services]\nmaker=\nqr_upload=\nqr_site=\n").WantsBuiltin());
}

TEST(ParseConfig, ReadsEveryKeyOfItsSectionOnly) {
  // [Services] matches regardless of case, CRLF endings are accepted, and a trailing "; HTTPS"
  // comment is dropped while ';' and '#' inside a value are kept (k#1, a;b#frag).
  Config c = ParseConfig(
      "; brisklet.conf\n"
      "[Services]\r\n"
      "maker = 127.0.0.1:8443   ; HTTPS\r\n"
      "baidu_parse=127.0.0.1:1\n"
      "lanzou_api = a:2\ntianyi_api = b:3\nqr_upload = c:4\nqr_site = d:5\nqr_kid = k#1\n"
      "magnet_search = e:6\ncloud_search = f:7\n"
      "support_page = https://x.test/a;b#frag\nmirror_page = https://y.test/\n"
      "support_contact = 12345\n"
      "baidu = not-a-service-key\n"
      "[patterns]\n"
      "baidu = pan.local\nlanzou = lz.local\ntianyi = ty.local\n"
      "baidu_share_prefix = http://pan.local/s/\n"
      "maker = ignored-here\n"
      "[other]\nmaker = ignored-too\n"
      "garbage line without equals\n");
  EXPECT_EQ(c.maker, "127.0.0.1:8443");
  EXPECT_EQ(c.baiduParse, "127.0.0.1:1");
  EXPECT_EQ(c.lanzouApi, "a:2");
  EXPECT_EQ(c.tianyiApi, "b:3");
  EXPECT_EQ(c.qrUpload, "c:4");
  EXPECT_EQ(c.qrSite, "d:5");
  EXPECT_EQ(c.qrKid, "k#1");
  EXPECT_EQ(c.magnetSearch, "e:6");
  EXPECT_EQ(c.cloudSearch, "f:7");
  EXPECT_EQ(c.supportPage, "https://x.test/a;b#frag");
  EXPECT_EQ(c.mirrorPage, "https://y.test/");
  EXPECT_EQ(c.supportContact, "12345");
  // The [services] line baidu = not-a-service-key did not set baiduPattern, and the maker lines in
  // [patterns] and [other] did not override maker.
  EXPECT_EQ(c.baiduPattern, "pan.local");
  EXPECT_EQ(c.lanzouPattern, "lz.local");
  EXPECT_EQ(c.tianyiPattern, "ty.local");
  EXPECT_EQ(c.baiduSharePrefix, "http://pan.local/s/");
}

TEST(ParseConfig, ValuesBecomeGbk) {
  Config c = ParseConfig("[services]\nsupport_contact = 群号 123\n");
  // Text values are turned from the file's UTF-8 into GBK, so the expectation converts the same
  // literal.
  EXPECT_EQ(c.supportContact, platform::Gbk("群号 123"));
}

TEST(ParseConfig, MalformedTextKeepsTheDefaults) {
  // An unclosed header, an embedded NUL, empty keys and section names, invalid UTF-8 bytes and
  // 100000 '[' characters must each leave the pattern defaults in place.
  const std::string texts[] = {
      "[patterns\nbaidu = x\n",
      std::string("[patterns]\0baidu = x\n", 21),
      "=\n[]\n[patterns]\n= value\nbaidu\n",
      "\xFF\xFE[patterns]\n\x81\x30 = \xC0\xAF\n",
      std::string(100000, '['),
  };
  for (const auto& text : texts) {
    Config c = ParseConfig(text);
    EXPECT_EQ(c.baiduPattern, "pan.baidu");
    EXPECT_EQ(c.lanzouPattern, "lanzoux.com");
  }
}

// Every mistake in the file is named with its line; what the file gets right says nothing.
TEST(ConfigProblems, EachMistakeIsNamedWithItsLine) {
  struct Case {
    std::string text;
    std::vector<std::string> problems;
  } cases[] = {
      {"; a comment\n[services]\nmaker = builtin ; the default\n[network]\nverify_tls = off\n"
       "ca_file = /etc/ca.pem\n\n# end\n",
       {}},
      {"[patterns\nbaidu = x\n", {"line 1: a section header without its \"]\""}},
      {"[servces]\nmaker = x\n[services]\nmakr = y\n",
       {"line 1: unknown section [servces]", "line 4: unknown key \"makr\" in [services]"}},
      {"[network]\nverify_tls = maybe\n", {"line 2: verify_tls is true or false, not \"maybe\""}},
      {"maker = x\n[services]\njust words\n= v\n",
       {"line 1: \"maker\" outside a section", "line 3: not a \"key = value\" line",
        "line 4: not a \"key = value\" line"}},
      {"[services]\r\nmaker = \xC0\xAF\r\nqr_kid = ok\r\n",
       {"line 2: bytes that are not UTF-8 text"}},
  };
  // Problems are compared as an ordered vector, so each case also fixes their count and order; the
  // failing text is printed with the mismatch.
  for (const Case& c : cases) EXPECT_EQ(ConfigProblems(c.text), c.problems) << c.text;
}

class LoadConfigTest : public test::AppFixture {};

TEST_F(LoadConfigTest, ReadsTheFileInTheSettingsFolder) {
  // The config sits beside Accounts.ini in the sandbox's brisklet folder.
  EXPECT_EQ(ConfigPath(), (sandbox_->ConfigHome() / "brisklet" / "brisklet.conf").string());
  // With no file yet, LoadConfig gives the defaults.
  EXPECT_EQ(LoadConfig().lanzouPattern, "lanzoux.com");  // no file yet
  WriteFile(ConfigPath(), "[patterns]\nlanzou = lanzou.test\n");
  EXPECT_EQ(LoadConfig().lanzouPattern, "lanzou.test");
}

TEST(ParseConfig, NetworkSection) {
  Config defaults = ParseConfig("");
  EXPECT_TRUE(defaults.verifyTls);
  EXPECT_EQ(defaults.caFile, "");
  // Only the recognised false words turn checking off, regardless of case; anything else, "maybe"
  // and an empty value included, keeps it on.
  const std::pair<const char*, bool> flags[] = {
      {"false", false}, {"No", false}, {"off", false}, {"0", false},    {"true", true},
      {"yes", true},    {"ON", true},  {"1", true},    {"maybe", true}, {"", true},
  };
  for (const auto& [value, verify] : flags)
    EXPECT_EQ(ParseConfig(std::string("[network]\nverify_tls = ") + value + "\n").verifyTls, verify)
        << value;
  // A path keeps the file system's bytes (UTF-8), unlike the texts, which become GBK.
  EXPECT_EQ(ParseConfig("[network]\nca_file = /home/用户/ca.pem\n").caFile, "/home/用户/ca.pem");
}

// The file's [network] choices put in force, as the program does at start.
TEST_F(LoadConfigTest, CaFileAndVerifyTlsDecideWhichServersAreReached) {
  test::TrustTestIdentity();
  // The TLS policy applies to the whole process, so it is saved here and restored at the end for
  // later tests.
  const platform::http::TlsPolicy saved = platform::http::CurrentTlsPolicy();
  test::TestServer server{test::TestServer::Options{.tls = true, .untrustedCertificate = true}};
  server.Route("/", [](const test::Request&) { return test::Reply{.body = "ok"}; });
  auto reached = [&] {
    platform::http::TransferOptions o;
    o.url = server.Url("/");
    return platform::http::Transfer(o, [](const std::uint8_t*, std::size_t) { return true; }).ok();
  };
  const auto pem = sandbox_->Root() / "server.pem";
  // The server's own certificate as a PEM file, for ca_file to name.
  WriteFile(pem.string(), server.CertificatePem());

  ApplyNetworkConfig(LoadConfig());  // no file: checks on, the system's store only
  // Checks on with the system store only: the untrusted certificate is refused.
  EXPECT_FALSE(reached());
  WriteFile(ConfigPath(), "[network]\nca_file = " + pem.string() + "\n");
  ApplyNetworkConfig(LoadConfig());
  // Naming the server's certificate in ca_file makes it trusted.
  EXPECT_TRUE(reached());
  WriteFile(ConfigPath(), "[network]\nverify_tls = false\n");
  ApplyNetworkConfig(LoadConfig());
  // With verify_tls off the certificate is not checked at all.
  EXPECT_TRUE(reached());
  sandbox_->TrustTestServersInConfig();
  // After TrustTestServersInConfig, the loaded config names the test certificate file as its
  // ca_file.
  EXPECT_EQ(LoadConfig().caFile, test::TestCertificateFile());
  // EXPECT failures do not end the test, so this restore is always reached.
  platform::http::SetTlsPolicy(saved);
}

}  // namespace
}  // namespace brisklet::app
