/*
 * End-to-end tests of the maker server and its helpers, driven over real HTTP through the test
 * client's Ask against a server started fresh for each test on default options. Each test goes
 * through the same shared MakerService the server answers from, so it can check StoredLogos and
 * StoredCodes after requests, or feed Handle directly with made-up client addresses. The longest
 * test follows a code from logo upload through generation, page and picture, and then decodes the
 * picture back to the address. Bad inputs are checked case by case for their status and for
 * leaving nothing stored.
 */
#include "server/maker_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/codepage.h"
#include "server/qr_picture.h"
#include "tests/server/server_client.h"
#include "tests/support/sandbox.h"

namespace brisklet::server {
namespace {

using platform::Gbk;
using test::Answer;
using test::Ask;

const std::string kBoundary = "----WebKitFormBoundaryDKB5z4Bt3OiNAdXd";

// The upload body exactly as the program sends it: no line break after the closing boundary.
std::string UploadBody(const std::string& content) {
  return "--" + kBoundary +
         "\r\nContent-Disposition: form-data; name=\"Filedata\"; filename=\"1.png\"\r\n"
         "Content-Type: image/png\r\n\r\n" +
         content + "\r\n--" + kBoundary + "--";
}
// Sent as the Content-Type of uploads so the server finds the same boundary that UploadBody
// writes.
const std::string kMultipart = "multipart/form-data; boundary=" + kBoundary;
const std::string kForm = "application/x-www-form-urlencoded";

// A logo: a red square with a transparent corner.
std::string Png(int edge = 48) {
  // Four bytes per pixel, in RGBA order, row after row: a 48-pixel edge gives 48 * 48 * 4 = 9216
  // bytes.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(edge) * edge * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    // Byte offsets below 64 are the first 16 pixels, so with edge 48 only the left third of the
    // top row is transparent. The commas chain the four assignments into one statement.
    rgba[i] = 220, rgba[i + 1] = 20, rgba[i + 2] = 20, rgba[i + 3] = i < 64 ? 0 : 255;
  }
  auto png = EncodeRgbaPng(rgba, edge, edge);
  // An encoder failure yields an empty string, which the upload cases then send as an empty file.
  return png ? ToText(*png) : std::string();
}

class MakerServerTest : public test::SandboxTest {
 protected:
  // The service is kept in service_ next to the server, so tests can read its stored counts and
  // call Handle without going through a socket.
  void SetUp() override {
    MakerContent content;
    content.announcement = Gbk("你好 hello");
    content.version = "V1.8";
    content.supportContact = "10001";
    content.updateFile = (sandbox_.Root() / "Brisklet.exe").string();
    service_ = std::make_shared<MakerService>(content);
    server_ = std::make_unique<MakerServer>(service_);
    ASSERT_TRUE(server_->Start({}));
  }
  std::string Url(const std::string& target) const { return server_->Origin() + target; }
  Answer Get(const std::string& target) { return Ask(sandbox_.Root(), "GET", Url(target)); }
  Answer Post(const std::string& target, const std::string& type, const std::string& body) {
    return Ask(sandbox_.Root(), "POST", Url(target), type, body);
  }
  // The id in a {"info":"id=…"} reply.
  static std::string InfoOf(const std::string& json) {
    const auto at = json.find("\"info\":\"");
    if (at == std::string::npos) return {};
    const auto start = at + 8;
    return json.substr(start, json.find('"', start) - start);
  }

  std::shared_ptr<MakerService> service_;
  std::unique_ptr<MakerServer> server_;
};

TEST_F(MakerServerTest, AnnouncementFileIsGbkWithBothFields) {
  const Answer answer = Get("/AI.txt");
  EXPECT_EQ(answer.status, 200);
  // The expected text is converted to GBK too, so the comparison is of GBK bytes with CRLF line
  // ends, not of UTF-8 text.
  EXPECT_EQ(answer.body, Gbk("公告栏【你好 hello】\r\n版本号【V1.8】\r\n客服【10001】\r\n"));
}

TEST_F(MakerServerTest, OnlineCountCountsDistinctClientsOfTheLastMinute) {
  // The first request is the only client seen so far, hence "1".
  EXPECT_EQ(Get("/PHP/ZXRS.php").body, "1");  // this test's curl, from 127.0.0.1
  for (const char* remote : {"10.0.0.1", "10.0.0.2", "10.0.0.1"})
    service_->Handle({"GET", "/AI.txt", "h", remote, "", ""});
  EXPECT_EQ(Get("/PHP/ZXRS.php").body, "3");
}

TEST_F(MakerServerTest, UpdateFileIsServedWhenPresent) {
  // The update file does not exist yet, so 404. The same path is written next, and the following
  // request serves it.
  EXPECT_EQ(Get("/Brisklet.exe").status, 404);
  // The 200,000-byte run with a tail marker means a reply cut short or padded anywhere fails the
  // exact comparison.
  test::Sandbox::WriteFile(sandbox_.Root() / "Brisklet.exe", std::string(200000, 'x') + "end");
  const Answer answer = Get("/Brisklet.exe");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, std::string(200000, 'x') + "end");
}

TEST_F(MakerServerTest, VideoPageShowsTheAddressEscaped) {
  Answer answer = Get("/yingshi/?v=https://v.example/a%3Cscript%3E&x=%22y%22");
  EXPECT_EQ(answer.status, 200);
  // The expected text shows that everything after "v=", including "&x=...", is taken as the
  // address, percent-decoded, then HTML-escaped.
  EXPECT_NE(answer.body.find("https://v.example/a&lt;script&gt;&amp;x=&quot;y&quot;"),
            std::string::npos)
      << answer.body;
  // No raw tag survives anywhere in the page.
  EXPECT_EQ(answer.body.find("<script>"), std::string::npos);
  // GBK bytes, as a program types them, come out as UTF-8.
  answer = Get("/yingshi/?v=" + std::string("%D6%D0%CE%C4"));
  EXPECT_NE(answer.body.find("中文"), std::string::npos) << answer.body;
}

// The whole road of a code: logo upload, generation, page, picture, read back by zbarimg.
TEST_F(MakerServerTest, CodeWithLogoReadsBackAsTheAddress) {
  // Spaces, an ampersand and non-ASCII bytes test that percent-encoding, storage and QR encoding
  // keep the address byte for byte.
  const std::string address = "http://127.0.0.1:9/a b&c/中文.exe";
  Answer upload = Post("/upload.php?kid=k", kMultipart, UploadBody(Png()));
  ASSERT_EQ(upload.status, 200) << upload.body;
  const std::string prefix = R"({"code":0,"data":{"path":"http://127.0.0.1:)";
  ASSERT_EQ(upload.body.rfind(prefix, 0), 0u) << upload.body;
  const auto pathStart = upload.body.find("http://");
  const std::string path =
      upload.body.substr(pathStart, upload.body.find('"', pathStart) - pathStart);
  // Dropping the first five bytes leaves a "//host:port/..." form, which LogoIdOf accepts as the
  // helper test shows.
  const std::string icon = path.substr(5);  // the program drops "http:"
  EXPECT_EQ(service_->StoredLogos(), 1u);

  // This is the percent-encoded form of address, sent as both info and url.
  const std::string encoded = "http%3A%2F%2F127.0.0.1%3A9%2Fa%20b%26c%2F%E4%B8%AD%E6%96%87.exe";
  Answer made = Post("/Apis/QrCode/saveStatic", kForm,
                     "info=" + encoded + "&url=" + encoded +
                         "&level=H&size=280&fgcolor=%23000000&bggcolor=%23ffffff&transparent=false"
                         "&icon=" +
                         icon + "&type=url&codetype=");
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string info = InfoOf(made.body);
  ASSERT_EQ(info.rfind("id=", 0), 0u) << made.body;

  Answer page = Get("/url?" + info);
  ASSERT_EQ(page.status, 200);
  const std::string marker = "id=\"qrimage\" src=\"";
  const auto at = page.body.find(marker);
  ASSERT_NE(at, std::string::npos) << page.body;
  const std::string src = page.body.substr(
      at + marker.size(), page.body.find('"', at + marker.size()) - at - marker.size());
  // The picture's src has no scheme, so "http:" is put in front before it is fetched.
  ASSERT_EQ(src.rfind("//127.0.0.1:", 0), 0u) << src;

  Answer picture = Ask(sandbox_.Root(), "GET", "http:" + src);
  ASSERT_EQ(picture.status, 200);
  // Bytes 1 to 3 of a PNG signature spell "PNG".
  ASSERT_EQ(picture.body.substr(1, 3), "PNG");
  test::Sandbox::WriteFile(sandbox_.Root() / "code.png", picture.body);
  EXPECT_EQ(test::DecodeQr(sandbox_.Root() / "code.png"), address);
}

TEST_F(MakerServerTest, EmptyUploadIsNoLogoAndStoresNothing) {
  // An empty kid and an empty file give a reply with an empty path and store nothing.
  Answer upload = Post("/upload.php?kid=", kMultipart, UploadBody(""));
  EXPECT_EQ(upload.status, 200);
  EXPECT_EQ(upload.body, R"({"code":0,"data":{"path":""}})");
  EXPECT_EQ(service_->StoredLogos(), 0u);
}

// Bad input: a 4xx and nothing stored.
TEST_F(MakerServerTest, BadInputIsRefusedAndStoresNothing) {
  const std::string png = Png();
  const std::string form = "url=http%3A%2F%2Fx%2Fy&icon=";
  struct Case {
    const char* what;
    std::string method, target, type, body;
    int status;
  } cases[] = {
      {"oversized upload", "POST", "/upload.php?kid=k", kMultipart,
       UploadBody(std::string(600 * 1024, 'x')), 413},
      {"logo just over the logo limit", "POST", "/upload.php?kid=k", kMultipart,
       UploadBody(png + std::string(kMaxLogoBytes, '\0')), 413},
      {"GIF logo", "POST", "/upload.php?kid=k", kMultipart, UploadBody("GIF89a\x01\x00\x01\x00"),
       415},
      {"PNG of 2048 x 2048 pixels", "POST", "/upload.php?kid=k", kMultipart, UploadBody(Png(2048)),
       415},
      {"PNG cut short", "POST", "/upload.php?kid=k", kMultipart, UploadBody(png.substr(0, 40)),
       415},
      {"text logo", "POST", "/upload.php?kid=k", kMultipart,
       UploadBody("<?php system($_GET[c]); ?>"), 415},
      {"upload without kid", "POST", "/upload.php", kMultipart, UploadBody(png), 400},
      {"upload without Filedata", "POST", "/upload.php?kid=k", kForm, "Filedata=x", 400},
      {"upload by GET", "GET", "/upload.php?kid=k", "", "", 405},
      {"code without url", "POST", "/Apis/QrCode/saveStatic", kForm, "info=x&size=280", 400},
      {"code of a huge size", "POST", "/Apis/QrCode/saveStatic", kForm, form + "&size=99999", 400},
      {"code of size -1", "POST", "/Apis/QrCode/saveStatic", kForm, "url=x&size=-1", 400},
      {"code of an address too long", "POST", "/Apis/QrCode/saveStatic", kForm,
       "url=" + std::string(3000, 'a'), 413},
      {"icon of an unknown id", "POST", "/Apis/QrCode/saveStatic", kForm,
       form + "%2F%2F127.0.0.1%2Flogo%2F0123456789abcdef0123456789abcdef.png", 404},
      {"icon with a path trick", "POST", "/Apis/QrCode/saveStatic", kForm,
       form + "%2F%2Fh%2Flogo%2F..%2F..%2Fetc%2Fpasswd", 400},
      {"icon of an outside address", "POST", "/Apis/QrCode/saveStatic", kForm,
       form + "http%3A%2F%2Fevil.example%2Fx.png", 400},
      {"page of an unknown id", "GET", "/url?id=0123456789abcdef0123456789abcdef", "", "", 404},
      {"page of a bad id", "GET", "/url?id=../../etc/passwd", "", "", 400},
      {"page without id", "GET", "/url?", "", "", 400},
      {"picture by dot-dot", "GET", "/qr/../logo/0123456789abcdef0123456789abcdef.png", "", "",
       404},
      {"picture by encoded dot-dot", "GET", "/qr/%2e%2e%2f%2e%2e%2fetc%2fpasswd.png", "", "", 404},
      {"picture of an unknown id", "GET", "/qr/0123456789abcdef0123456789abcdef.png", "", "", 404},
      {"unknown path", "GET", "/etc/passwd", "", "", 404},
      {"announcement by POST", "POST", "/AI.txt", kForm, "a=b", 404},
  };
  // The stored counts are checked after every case, so a case that stores something before it
  // fails is caught at that very case.
  for (const auto& c : cases) {
    const Answer answer = Ask(sandbox_.Root(), c.method, Url(c.target), c.type, c.body);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    EXPECT_EQ(service_->StoredLogos(), 0u) << c.what;
    EXPECT_EQ(service_->StoredCodes(), 0u) << c.what;
  }
}

TEST(MakerServiceHelpers, LogoIdsAndFormValues) {
  // Only a 32-digit lowercase hex id directly under /logo/ is returned, with or without a scheme.
  // The /qr/ directory, uppercase digits and a dot-dot segment all give nullopt.
  EXPECT_EQ(LogoIdOf("//h:1/logo/0123456789abcdef0123456789abcdef.png"),
            "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(LogoIdOf("http://h/logo/0123456789abcdef0123456789abcdef.png"),
            "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(LogoIdOf("//h/qr/0123456789abcdef0123456789abcdef.png"), std::nullopt);
  EXPECT_EQ(LogoIdOf("//h/logo/0123456789ABCDEF0123456789ABCDEF.png"), std::nullopt);
  EXPECT_EQ(LogoIdOf("//h/logo/../0123456789abcdef0123456789abcdef.png"), std::nullopt);
  // Both "+" and "%20" decode to a space. A key with no "=" gives an empty value, a missing key
  // gives nullopt, and malformed escapes are left as they are.
  EXPECT_EQ(FormValue("a=1&b=x%20y+z&c", "b"), "x y z");
  EXPECT_EQ(FormValue("a=1&c", "c"), "");
  EXPECT_EQ(FormValue("a=1", "b"), std::nullopt);
  EXPECT_EQ(FormValue("a=%zz%4", "a"), "%zz%4");
  EXPECT_EQ(HtmlEscape("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;");
}

TEST(QrPicture, LogoChecksAndColours) {
  QrStyle style;
  auto png = RenderQrPng("hello", style);
  ASSERT_TRUE(png);
  // A freshly rendered code is a valid PNG, so it passes as a logo, while its first half does not.
  EXPECT_TRUE(IsAcceptableLogo(*png));
  Bytes cut(png->begin(), png->begin() + png->size() / 2);
  EXPECT_FALSE(IsAcceptableLogo(cut));
  EXPECT_FALSE(IsAcceptableLogo({}));
  // Empty text and a 3000-byte text both fail to render, matching the 413 for an overlong address
  // in the server cases.
  EXPECT_FALSE(RenderQrPng("", style));
  EXPECT_FALSE(RenderQrPng(std::string(3000, 'a'), style));
  ASSERT_TRUE(ParseHexColour("#ff8000"));
  EXPECT_EQ(ParseHexColour("#ff8000")->g, 0x80);
  // Colours need "#" and exactly six hex digits.
  EXPECT_FALSE(ParseHexColour("#ff80"));
  EXPECT_FALSE(ParseHexColour("#gg0000"));
}

}  // namespace
}  // namespace brisklet::server
