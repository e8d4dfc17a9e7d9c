/*
 * Tests for TrayWindow, driven through the fixture's headless UI backend. The fixture's routines
 * only record parser openings, searches and exits, and Load builds a fresh TrayWindow each time,
 * so a test can simulate a restart. The checks cover the menu layout and the autostart entry after
 * Load, engine and thread count read from the settings file, the fallback window when there is no
 * tray host, and disabled entries that ignore RunCommand. They also cover clipboard detection, how
 * tray clicks map to commands, and a second instance that exits before any side effect.
 */
#include "app/tray_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/core/settings_file.h"
#include "app/single_instance_guard.h"
#include "platform/codepage.h"
#include "tests/app/app_fixture.h"

namespace brisklet::app {
namespace {

using namespace std::chrono_literals;
using platform::Gbk;
using platform::TrayEvent;

class TrayWindowTest : public test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // Records whether the clipboard timer was running while the parser window was open, and puts
    // text on the clipboard so a test can see whether TrayWindow empties it afterwards.
    routines_.openParserWindow = [this] {
      ++parserOpened_;
      parserSawTimer_ = tray_->ClipboardTimerRunning();
      ui_.SetClipboardText("typed while the parser window was open");
    };
    routines_.search = [this](std::size_t position) { searches_.push_back(position); };
    routines_.exitProgram = [this] { ++exits_; };
  }

  void Load() {
    // Resetting tray_ destroys any previous window first; a test changes routines_ before calling
    // Load.
    tray_ = std::make_unique<TrayWindow>(state(), ui_, routines_);
    tray_->Load();
  }

  std::string Caption(std::size_t position) { return tray_->Menu().Caption(position); }

  TrayRoutines routines_;
  std::unique_ptr<TrayWindow> tray_;
  int parserOpened_ = 0;
  bool parserSawTimer_ = false;
  std::vector<std::size_t> searches_;
  int exits_ = 0;
};

TEST_F(TrayWindowTest, MenuAfterStartUp) {
  Load();
  // Menu positions run from 1 to 30; the positions listed here carry captions, and every other
  // position must be a separator.
  const std::vector<std::pair<std::size_t, const char*>> entries = {
      {4, "磁力搜索"},
      {6, "影视解析"},
      {8, "百度云搜索"},
      {11, "版本判断"},
      {14, "设置"},
      {16, "手动输入链接"},
      {18, "关闭检测剪辑版"},
      {20, "切换下载引擎【闪退切换】   -   UI极速版"},
      {24, "当前在线人数"},
      {26, "公告通知"},
      {30, "退出"}};
  std::vector<platform::MenuEntry> menu = tray_->Menu().Entries();
  ASSERT_EQ(menu.size(), 30u);
  std::size_t named = 0;
  for (std::size_t p = 1; p <= 30; ++p) {
    bool isNamed = named < entries.size() && entries[named].first == p;
    // Entries is zero-based while positions start at 1; `named` walks the sorted list in step with
    // p.
    EXPECT_EQ(menu[p - 1].separator, !isNamed) << p;
    if (isNamed) {
      EXPECT_EQ(menu[p - 1].caption, Gbk(entries[named++].second)) << p;
    }
  }
  // The version, online-count and announcement entries are shown but disabled.
  for (std::size_t p : {11, 24, 26}) EXPECT_FALSE(tray_->Menu().Enabled(p)) << p;
  EXPECT_TRUE(ui_.TrayShown());
  EXPECT_EQ(ui_.TrayTooltip(), Gbk("青梧AI多线程下载"));
  EXPECT_TRUE(tray_->ClipboardTimerRunning());
  // Load writes an autostart desktop entry under the config home.
  std::string entry = sandbox_->ReadFile(sandbox_->ConfigHome() / "autostart" / "AI.desktop");
  EXPECT_NE(entry.find("Exec="), std::string::npos);
}

TEST_F(TrayWindowTest, EngineReadAtStartUp) {
  struct Case {
    const char* stored;  // nullptr: no settings file
    int engine;
    const char* caption;
  } cases[] = {
      {nullptr, 0, "UI极速版"}, {"1", 1, "UI兼容版"}, {"abc", 0, "UI极速版"}, {"0", 0, "UI极速版"}};
  // The file is never removed between cases, so the case with no file must come first; "abc"
  // parses to 0 and selects the first engine.
  for (const auto& c : cases) {
    if (c.stored) {
      ASSERT_TRUE(WriteSetting(Gbk("下载器引擎"), c.stored));
    }
    Load();
    EXPECT_EQ(state().engine, c.engine);
    EXPECT_EQ(Caption(tray_menu::kEngine),
              Gbk(std::string("切换下载引擎【闪退切换】   -   ") + c.caption));
  }
}

// A restart must not make the settings window show 32 over a stored count, or 保存设置 would
// overwrite the count the engines use.
// Without a tray host the program says so and offers its commands in a small window; closing
// it ends the program.
TEST_F(TrayWindowTest, WithoutATrayHostAWindowOffersTheCommands) {
  // With no tray available, Load posts one notification instead of an icon.
  ui_.SetTrayAvailable(false);
  Load();
  ASSERT_FALSE(tray_->TrayShown());
  ASSERT_EQ(ui_.Notifications().size(), 1u);
  EXPECT_EQ(ui_.Notifications()[0].text, Gbk("桌面没有系统托盘：程序在它的小窗口里。"));
  int shown = 0;
  ui_.OnShow([&](platform::Window& w) {
    // The fallback window is told apart by its definition name; any other window, here the
    // settings window opened by the settings click, is counted and destroyed so that the click
    // returns.
    if (w.Definition().name == "StandInWindow") {
      w.FireClick(Gbk("手动输入链接"));
      w.FireClick(Gbk("设置"));
      w.FireClick(Gbk("退出"));
    } else {
      ++shown;  // the settings window
      w.Destroy();
    }
  });
  tray_->RunStandIn();
  EXPECT_EQ(parserOpened_, 1);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(exits_, 1);
}

// A search entry whose site is not configured is greyed out and does nothing.
TEST_F(TrayWindowTest, SearchEntriesOfSitesNotConfiguredAreGreyedOut) {
  // Availability is asked at Load; only the video-parsing entry is available here.
  routines_.searchAvailable = [](std::size_t position) {
    return position == tray_menu::kVideoParsing;
  };
  Load();
  EXPECT_FALSE(tray_->Menu().Enabled(tray_menu::kMagnetSearch));
  EXPECT_TRUE(tray_->Menu().Enabled(tray_menu::kVideoParsing));
  EXPECT_FALSE(tray_->Menu().Enabled(tray_menu::kCloudSearch));
  for (std::size_t entry :
       {tray_menu::kMagnetSearch, tray_menu::kVideoParsing, tray_menu::kCloudSearch})
    tray_->RunCommand(entry);
  // RunCommand on a greyed-out entry does nothing, so only one search is recorded.
  EXPECT_EQ(searches_, std::vector<std::size_t>{tray_menu::kVideoParsing});
}

TEST_F(TrayWindowTest, ThreadCountReadAtStartUpIsWhatTheSettingsWindowShowsAndSaves) {
  struct Case {
    const char* stored;  // nullptr: no value
    const char* shown;
    const char* after;  // saving what is shown: a count the engines do not take stays unsaved
  } cases[] = {{"8", "8", "8"},
               {nullptr, "32", "32"},
               {"abc", "32", "32"},
               {"-5", "-5", "-5"},
               {"500", "500", "500"}};
  for (const auto& c : cases) {
    // Removing the file for each case keeps values from earlier cases out of the next one.
    std::filesystem::remove(SettingsFile());
    if (c.stored) {
      ASSERT_TRUE(WriteSetting(Gbk("线程数量"), c.stored));
    }
    // Zeroing the count means the shown value can only come from the file.
    state().threadCount = 0;  // a fresh process
    Load();
    std::string shown;
    ui_.OnShow([&](platform::Window& w) {
      shown = w.Text(Gbk("编辑框EX1"));
      w.FireClick(Gbk("按钮EX2"));                        // saved as shown
      // A refused save leaves the window open, so this button closes it and RunCommand can return.
      if (!w.IsDestroyed()) w.FireClick(Gbk("按钮EX5"));  // refused: closed
    });
    tray_->RunCommand(tray_menu::kSettings);
    EXPECT_EQ(shown, c.shown) << (c.stored ? c.stored : "(none)");
    // The refused counts -5 and 500 stay stored as they were, while the defaulted cases save the
    // 32 they showed.
    EXPECT_EQ(ReadSetting(Gbk("线程数量"), ""), c.after);
  }
}

TEST_F(TrayWindowTest, EngineSwitchRoundTripsThroughTheSettingsFile) {
  Load();
  // Toggling the engine writes 1 into the section, and the zeroed state plus a new Load below
  // proves the value is read back from the file.
  tray_->RunCommand(tray_menu::kEngine);
  EXPECT_EQ(state().engine, 1);
  EXPECT_EQ(Caption(tray_menu::kEngine), TrayWindow::EngineCaption(1));
  EXPECT_NE(FileBytes(SettingsFile()).find("[" + Gbk("云服务器") + "]"), std::string::npos);
  EXPECT_NE(FileBytes(SettingsFile()).find(Gbk("下载器引擎") + "=1"), std::string::npos);

  state().engine = 0;
  Load();  // a new start reads it back
  EXPECT_EQ(state().engine, 1);

  tray_->RunCommand(tray_menu::kEngine);
  EXPECT_EQ(state().engine, 0);
  EXPECT_EQ(Caption(tray_menu::kEngine), TrayWindow::EngineCaption(0));
  EXPECT_NE(FileBytes(SettingsFile()).find(Gbk("下载器引擎") + "=0"), std::string::npos);
}

TEST_F(TrayWindowTest, DetectionSwitchAndManualInput) {
  Load();
  tray_->RunCommand(tray_menu::kDetection);
  EXPECT_FALSE(tray_->ClipboardTimerRunning());
  EXPECT_EQ(Caption(tray_menu::kDetection), Gbk("开启检测剪辑版"));

  ui_.SetClipboardText("something");
  tray_->RunCommand(tray_menu::kManualLink);
  EXPECT_EQ(parserOpened_, 1);
  // The clipboard timer is not running while the manual-input parser window is open.
  EXPECT_FALSE(parserSawTimer_);
  EXPECT_EQ(ui_.ClipboardText(), "");           // emptied after the parser window closed
  EXPECT_TRUE(tray_->ClipboardTimerRunning());  // detection runs again…
  EXPECT_EQ(Caption(tray_menu::kDetection), Gbk("开启检测剪辑版"));  // …while the entry offers it

  tray_->RunCommand(tray_menu::kDetection);
  // Toggling again finds the timer running, keeps it running, and turns the caption back.
  EXPECT_TRUE(tray_->ClipboardTimerRunning());
  EXPECT_EQ(Caption(tray_menu::kDetection), Gbk("关闭检测剪辑版"));
}

TEST_F(TrayWindowTest, StoppedDetectionTakesNothingFromTheClipboard) {
  Load();
  tray_->RunCommand(tray_menu::kDetection);
  ui_.SetClipboardText("setup.exe");
  int shown = 0;
  ui_.OnShow([&](platform::Window& w) {
    ++shown;
    w.Destroy();
  });
  // One second of event loop with detection off opens no window and leaves "setup.exe" on the
  // clipboard; once detection is back on, the timer picks the text up within 2 s and empties the
  // clipboard.
  ui_.RunUntil([] { return false; }, 1200ms);
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(ui_.ClipboardText(), "setup.exe");
  tray_->RunCommand(tray_menu::kDetection);
  EXPECT_TRUE(ui_.RunUntil([&] { return shown == 1; }, 2s));
  EXPECT_EQ(ui_.ClipboardText(), "");
}

TEST_F(TrayWindowTest, TrayIconClicks) {
  Load();
  ui_.ClickTray(TrayEvent::LeftClick);
  EXPECT_EQ(parserOpened_, 1);
  // Unlike manual input, the left click leaves the clipboard as the parser window left it.
  EXPECT_TRUE(parserSawTimer_);  // the left click leaves the clipboard timer running
  EXPECT_EQ(ui_.ClipboardText(), "typed while the parser window was open");

  ui_.ClickTray(TrayEvent::DoubleClick);
  // A double click opens nothing more.
  EXPECT_EQ(parserOpened_, 1);

  std::vector<std::string> opened;
  ui_.OnShow([&](platform::Window& w) {
    opened.push_back(w.Definition().name);
    w.Destroy();
  });
  // OnMenu stands for the user's choice in the popup menu; the right click then runs that command.
  ui_.OnMenu([](const platform::Menu&) { return tray_menu::kSettings; });
  ui_.ClickTray(TrayEvent::RightClick);
  EXPECT_EQ(opened, std::vector<std::string>{"SettingsWindow"});

  ui_.OnMenu([](const platform::Menu&) { return tray_menu::kExit; });
  ui_.ClickTray(TrayEvent::RightClick);
  EXPECT_EQ(exits_, 1);
}

TEST_F(TrayWindowTest, OnlyEnabledEntriesRunCommands) {
  Load();
  // Each disabled position, and positions 0 and 31 outside the menu, must change nothing.
  for (std::size_t p = 1; p <= 30; ++p)
    if (!tray_->Menu().Enabled(p)) tray_->RunCommand(p);
  tray_->RunCommand(0);
  tray_->RunCommand(31);
  EXPECT_TRUE(searches_.empty());
  EXPECT_EQ(parserOpened_, 0);
  EXPECT_EQ(exits_, 0);
  EXPECT_EQ(state().engine, 0);
  EXPECT_TRUE(tray_->ClipboardTimerRunning());

  for (std::size_t p :
       {tray_menu::kMagnetSearch, tray_menu::kVideoParsing, tray_menu::kCloudSearch})
    tray_->RunCommand(p);
  // Each search entry passes its own menu position to the search routine.
  EXPECT_EQ(searches_, (std::vector<std::size_t>{4, 6, 8}));
}

// A backend that tells on stderr when a tray icon is put up, so that a process that ended
// can be seen not to have shown one.
class TellingBackend : public platform::HeadlessBackend {
 public:
  bool ShowTrayIcon(const Bytes& png, const std::string& tooltip,
                    std::function<void(TrayEvent)> onEvent) override {
    std::fputs("tray icon shown\n", stderr);
    return HeadlessBackend::ShowTrayIcon(png, tooltip, std::move(onEvent));
  }
};

TEST_F(TrayWindowTest, ASecondStartEndsSilentlyBeforeAutostartAndTrayIcon) {
  // The "fast" death-test style forks without re-running the program, so the child inherits the
  // installed backend and the held instance mark.
  GTEST_FLAG_SET(death_test_style, "fast");
  // Holding the mark makes the TrayWindow in the child a second instance.
  ASSERT_TRUE(HoldInstanceMark(Gbk("青梧Brisklet")));  // the first instance
  TellingBackend telling;
  platform::InstallUiBackend(&telling);
  // The "^$" pattern requires empty stderr, so neither "tray icon shown" nor "still running" may
  // be printed: Load must exit with code 0 before it shows the icon.
  EXPECT_EXIT(
      {
        TrayWindow tray(state(), telling, routines_);
        tray.Load();
        std::fputs("still running\n", stderr);
      },
      ::testing::ExitedWithCode(0), "^$");
  // The autostart entry that a normal Load writes must not exist.
  EXPECT_FALSE(std::filesystem::exists(sandbox_->ConfigHome() / "autostart" / "AI.desktop"));
  EXPECT_TRUE(telling.Messages().empty());
}

TEST(InstanceName, EmptyNameFallsBackToTheDigest) {
  EXPECT_EQ(InstanceName(Gbk("青梧Brisklet")), Gbk("青梧Brisklet"));
  // A non-empty name is used as given; an empty name yields this fixed hex digest.
  EXPECT_EQ(InstanceName(""), "917b41c1b5ace220c8b4dcacd5857727");
}

}  // namespace
}  // namespace brisklet::app
