/*
 * Tests FetchAddressQr and ShowAddressQr, which turn a download address into a QR picture through
 * a web QR service. A scripted service on a local test server answers the four steps in order: the
 * logo upload, saveStatic (whose info becomes the query of /url), the /url page, and the picture
 * named by its img tag. The tests check each request's fields, that an empty picture leaves the
 * window alone, and that a window freed while its thread runs is not touched. The last test uses
 * the maker's server in the process and reads the shown code back with zbarimg.
 */
#include "services/address_qr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/codepage.h"
#include "server/maker_server.h"
#include "server/qr_picture.h"
#include "tests/server/server_client.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_server.h"

namespace brisklet::services {
namespace {

using platform::Gbk;
using test::Reply;
using test::Request;

// The exact multipart framing of the upload: as multipart requires, the boundary in the body has
// two more leading dashes than the one in the Content-Type header checked below.
const std::string kHeader =
    "------WebKitFormBoundaryDKB5z4Bt3OiNAdXd\r\nContent-Disposition: form-data; "
    "name=\"Filedata\"; filename=\"1.png\"\r\nContent-Type: image/png\r\n\r\n";
const std::string kClose = "\r\n------WebKitFormBoundaryDKB5z4Bt3OiNAdXd--";

// A download window's picture box, as the download windows define it.
platform::WindowDef QrWindowDef() {
  platform::WindowDef def;
  def.name = "DownloadWindow";
  def.width = 552;
  def.height = 202;
  def.controls = {{Gbk("图片框EX2"), platform::ControlKind::PictureBox, 29, 36, 135, 135, ""}};
  return def;
}

// A scripted QR service on one test server: it records what it is asked.
class ScriptedQrService {
 public:
  // pictureStallMs delays every /pic.png reply, so a test can act while the picture is still on
  // its way.
  explicit ScriptedQrService(std::string picture = "\x89PNG picture", int pictureStallMs = 0) {
    server_.Route("/upload.php", [](const Request&) {
      // The uploaded path holds a space; the saveStatic body must carry it percent-encoded and
      // without its scheme.
      return Reply{.body = R"({"data":{"path":"http://img.example/up/a b.png"}})"};
    });
    server_.Route("/Apis/QrCode/saveStatic",
                  [](const Request&) { return Reply{.body = R"({"info":"id=42"})"}; });
    // The img src is protocol-relative and points to this server's own port, so the picture
    // request lands here too.
    server_.Route("/url", [this](const Request&) {
      return Reply{.body = "<img id=\"qrimage\" src=\"//127.0.0.1:" +
                           std::to_string(server_.Port()) + "/pic.png\">"};
    });
    server_.Route("/pic.png", [picture, pictureStallMs](const Request&) {
      Reply reply;
      reply.body = picture;
      reply.stallMs = pictureStallMs;
      return reply;
    });
  }
  // The same base URL serves as both origins; the third value comes back as the kid query of the
  // upload.
  QrService Service() const { return {server_.BaseUrl(), server_.BaseUrl(), "kid7"}; }
  // Matches on path, not target, so requests are grouped whatever their query.
  std::vector<Request> Requests(const std::string& path) const {
    std::vector<Request> out;
    for (const auto& r : server_.Requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  test::TestServer server_;
};

class AddressQrTest : public test::SandboxTest {
 protected:
  std::string Desktop() const { return sandbox_.Desktop().string() + "/"; }
};

TEST_F(AddressQrTest, RequestsCarryTheirFieldsInOrder) {
  ScriptedQrService qr;
  // The logo holds a NUL byte, so its length is given explicitly; the upload must carry all 10
  // bytes unchanged.
  test::Sandbox::WriteFile(sandbox_.Desktop() / "1.png", std::string("LOGO\0BYTES", 10));
  const std::string address = Gbk("http://h.example/a b&c/中文.exe");
  auto picture = FetchAddressQr(address, qr.Service(), Desktop());
  ASSERT_TRUE(picture);
  EXPECT_EQ(ToText(*picture), "\x89PNG picture");

  const auto uploads = qr.Requests("/upload.php");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].method, "POST");
  EXPECT_EQ(uploads[0].target, "/upload.php?kid=kid7");
  EXPECT_EQ(uploads[0].Header("Origin"), qr.server_.BaseUrl());
  EXPECT_EQ(uploads[0].Header("Content-Type"),
            "multipart/form-data; boundary=----WebKitFormBoundaryDKB5z4Bt3OiNAdXd");
  EXPECT_EQ(uploads[0].body, kHeader + std::string("LOGO\0BYTES", 10) + kClose);

  const auto made = qr.Requests("/Apis/QrCode/saveStatic");
  ASSERT_EQ(made.size(), 1u);
  // The GBK address is turned into UTF-8 before percent-encoding (中 becomes %E4%B8%AD), a space
  // becomes %20 rather than "+", and "&" and "/" are encoded too; info and url carry the same
  // value.
  const std::string a = "http%3A%2F%2Fh.example%2Fa%20b%26c%2F%E4%B8%AD%E6%96%87.exe";
  EXPECT_EQ(made[0].body, "info=" + a + "&url=" + a +
                              "&level=H&size=280&fgcolor=%23000000&bggcolor=%23ffffff"
                              "&transparent=false&icon=%2F%2Fimg.example%2Fup%2Fa%20b.png"
                              "&type=url&codetype=");
  const auto pages = qr.Requests("/url");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].target, "/url?id=42");
  EXPECT_EQ(qr.Requests("/pic.png").size(), 2u);  // asked twice, the second reply is shown
}

TEST_F(AddressQrTest, WithoutALogoTheUploadIsHeaderAndCloseOnly) {
  ScriptedQrService qr;
  ASSERT_TRUE(FetchAddressQr("http://x/y.exe", qr.Service(), Desktop()));
  const auto uploads = qr.Requests("/upload.php");
  ASSERT_EQ(uploads.size(), 1u);
  // With no 1.png on the desktop the upload is still sent, its file part empty.
  EXPECT_EQ(uploads[0].body, kHeader + kClose);
  EXPECT_EQ(qr.Requests("/Apis/QrCode/saveStatic").size(), 1u);
}

TEST_F(AddressQrTest, EmptyPictureLeavesThePlaceholderAndAsksOnce) {
  // A zero-length picture and a four-byte one starting with NUL are both taken as no picture.
  for (const std::string& empty : {std::string(), std::string("\0PNG", 4)}) {
    ScriptedQrService qr(empty);
    platform::Window window(QrWindowDef());
    window.SetPicture(Gbk("图片框EX2"), ToBytes("placeholder"));
    ShowAddressQr(window, "http://x/y.exe", qr.Service());
    // Four requests are the upload, saveStatic, the page and the first picture; the pause leaves
    // room for a second picture request, which must not come.
    ASSERT_TRUE(qr.server_.WaitForRequests(4, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(qr.Requests("/pic.png").size(), 1u);
    EXPECT_EQ(ToText(window.Picture(Gbk("图片框EX2"))), "placeholder");
  }
}

// Mended: a QR thread still running when its window is closed and freed must not touch it.
TEST_F(AddressQrTest, WindowClosedWhileTheCodeIsMadeIsLeftAlone) {
  // The 400 ms stall keeps the first picture in flight while the window is destroyed and freed.
  ScriptedQrService qr("\x89PNG late", 400);
  auto window = std::make_unique<platform::Window>(QrWindowDef());
  ShowAddressQr(*window, "http://x/y.exe", qr.Service());
  ASSERT_TRUE(qr.server_.WaitForRequests(4, 10000));  // the picture is on its way
  window->Destroy();
  window.reset();
  // The thread gets both pictures and ends; AddressSanitizer would see a write to the freed
  // window.
  ASSERT_TRUE(qr.server_.WaitForRequests(5, 10000));
  // Keeps the test alive while the thread handles the last reply, so a late write would happen
  // inside the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
}

TEST_F(AddressQrTest, UnconfiguredSiteMakesNoRequest) {
  ScriptedQrService qr;
  QrService service = qr.Service();
  // With no site origin the fetch fails before any request is made.
  service.siteOrigin.clear();
  EXPECT_FALSE(FetchAddressQr("http://x/y.exe", service, Desktop()));
  EXPECT_TRUE(qr.server_.Requests().empty());
}

// The default set-up: the maker's server library in the process, a real code read back.
TEST_F(AddressQrTest, BuiltinServiceShowsACodeOfTheAddress) {
  // Start({}) runs the maker's server with empty content; its origin serves as both origins and
  // the third value is empty.
  server::MakerServer maker(std::make_shared<server::MakerService>(server::MakerContent{}));
  ASSERT_TRUE(maker.Start({}));
  {
    // A logo on the desktop: a small opaque square.
    std::vector<std::uint8_t> rgba(32 * 32 * 4, 200);
    auto png = server::EncodeRgbaPng(rgba, 32, 32);
    ASSERT_TRUE(png);
    test::Sandbox::WriteFile(sandbox_.Desktop() / "1.png", ToText(*png));
  }
  platform::Window window(QrWindowDef());
  const std::string address = Gbk("http://127.0.0.1:8/下载/a b&c.exe");
  ShowAddressQr(window, address, {maker.Origin(), maker.Origin(), ""});
  // Polls for at most 200 × 50 ms = 10 s until the picture box is filled.
  for (int i = 0; i < 200 && window.Picture(Gbk("图片框EX2")).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const Bytes picture = window.Picture(Gbk("图片框EX2"));
  ASSERT_FALSE(picture.empty());
  test::Sandbox::WriteFile(sandbox_.Root() / "code.png", ToText(picture));
  // zbarimg gives UTF-8 text, so the code must hold the address itself, compared after converting
  // it from GBK.
  EXPECT_EQ(test::DecodeQr(sandbox_.Root() / "code.png"), platform::GbkToUtf8(address));
}

}  // namespace
}  // namespace brisklet::services
