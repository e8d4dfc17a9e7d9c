#include "app/maker_wiring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/core/config.h"
#include "app/tray_window.h"
#include "platform/codepage.h"
#include "tests/app/app_fixture.h"
#include "tests/server/server_client.h"

namespace brisklet::app {
namespace {

using namespace std::chrono_literals;
using platform::Gbk;

class MakerWiringTest : public test::AppFixture {
 protected:
  // Start-up as StartProgram does it, up to the event loop.
  void Start(const std::string& conf) {
    if (!conf.empty()) WriteFile(sandbox_->ConfigHome() / "brisklet" / "brisklet.conf", conf);
    state().config = LoadConfig();
    maker_ = std::make_unique<MakerWiring>(state(), ui_);
    TrayRoutines routines;
    maker_->AddTo(routines);
    tray_ = std::make_unique<TrayWindow>(state(), ui_, std::move(routines));
    maker_->Attach(*tray_);
    tray_->Load();
  }
  void TearDown() override {
    tray_.reset();
    maker_.reset();
    AppFixture::TearDown();
  }
  std::string Caption(std::size_t line) const { return tray_->Menu().Caption(line); }

  std::unique_ptr<MakerWiring> maker_;
  std::unique_ptr<TrayWindow> tray_;
};

// Nothing configured: the built-in server answers, so the version check passes, the
// announcement shows, and a download window gets a real code of its address.
TEST_F(MakerWiringTest, FreshStartUsesTheBuiltInServer) {
  Start("");
  ASSERT_EQ(state().config.builtinOrigin.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(maker_->MakerSettingsOf().makerOrigin, state().config.builtinOrigin);
  EXPECT_EQ(Caption(tray_menu::kVersion), Gbk("当前为最新版本：V1.8"));
  EXPECT_TRUE(
      ui_.RunUntil([&] { return Caption(tray_menu::kAnnouncement) != Gbk("公告通知"); }, 10s));
  EXPECT_EQ(Caption(tray_menu::kAnnouncement),
            Gbk("公告通知：欢迎使用青梧AI多线程下载（内置服务）"));
  EXPECT_TRUE(ui_.Messages().empty());
  EXPECT_TRUE(tray_->RefreshTimerRunning());

  platform::WindowDef def;
  def.name = "DownloadWindow";
  def.controls = {{Gbk("图片框EX2"), platform::ControlKind::PictureBox, 29, 36, 135, 135, ""}};
  platform::Window window(def);
  maker_->QrStartHook()(window, "http://127.0.0.1:1/file.exe");
  for (int i = 0; i < 200 && window.Picture(Gbk("图片框EX2")).empty(); ++i)
    std::this_thread::sleep_for(50ms);
  const Bytes picture = window.Picture(Gbk("图片框EX2"));
  ASSERT_FALSE(picture.empty());
  test::Sandbox::WriteFile(root_ / "code.png", ToText(picture));
  EXPECT_EQ(test::DecodeQr(root_ / "code.png"), "http://127.0.0.1:1/file.exe");
}

// An empty value means "not configured": no server, no check, no message, first captions.
TEST_F(MakerWiringTest, UnconfiguredServicesStayQuiet) {
  Start("[services]\nmaker =\nqr_upload =\nqr_site =\n");
  EXPECT_EQ(state().config.builtinOrigin, "");
  EXPECT_EQ(maker_->QrServiceOf().siteOrigin, "");
  ui_.RunUntil([] { return false; }, 500ms);
  EXPECT_EQ(Caption(tray_menu::kVersion), Gbk("版本判断"));
  EXPECT_EQ(Caption(tray_menu::kAnnouncement), Gbk("公告通知"));
  EXPECT_TRUE(ui_.Messages().empty());
}

// A host in brisklet.conf takes over, over HTTPS; "builtin" for the QR keys alone still
// starts the server for them.
TEST_F(MakerWiringTest, ConfiguredHostsTakeOver) {
  Start("[services]\nmaker =\nqr_upload = up.example\nqr_site = builtin\nqr_kid = k\n");
  EXPECT_EQ(maker_->QrServiceOf().uploadOrigin, "https://up.example");
  EXPECT_EQ(maker_->QrServiceOf().siteOrigin, state().config.builtinOrigin);
  EXPECT_FALSE(state().config.builtinOrigin.empty());
  EXPECT_EQ(maker_->QrServiceOf().kid, "k");
  EXPECT_EQ(maker_->MakerSettingsOf().makerOrigin, "");
}

}  // namespace
}  // namespace brisklet::app
