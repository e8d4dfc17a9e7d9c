#include "app/core/settings_window.h"

#include <gtest/gtest.h>

#include "app/core/settings_file.h"
#include "platform/codepage.h"
#include "tests/app/app_fixture.h"

namespace brisklet::app {
namespace {

using platform::Gbk;

class SettingsWindowTest : public test::AppFixture {
 protected:
  // Opens the window, types `typed` into the thread box and clicks `button`; returns what the
  // box showed when the window opened.
  std::string OpenTypeAndClick(const std::string& typed, const char* button) {
    std::string shown;
    ui_.OnShow([&](platform::Window& w) {
      shown = w.Text(Gbk("编辑框EX1"));
      w.SetText(Gbk("编辑框EX1"), typed);
      w.FireClick(Gbk(button));
    });
    OpenSettingsWindow(state());
    return shown;
  }
};

// A count from 1 to 128 is saved; anything else is refused with a message, the window stays
// open and nothing changes.
TEST_F(SettingsWindowTest, OnlyACountTheEnginesTakeIsSaved) {
  state().threadCount = 12;
  ASSERT_TRUE(WriteSetting(Gbk("线程数量"), "12"));
  struct Case {
    const char* typed;
    bool saved;
  } cases[] = {{"8", true},   {"128", true},  {"abc", false}, {"0", false},
               {"-5", false}, {"129", false}, {"", false},    {"8x", false}};
  for (const auto& c : cases) {
    const std::size_t messages = ui_.Messages().size();
    bool stayed = false;
    ui_.OnShow([&](platform::Window& w) {
      w.SetText(Gbk("编辑框EX1"), c.typed);
      w.FireClick(Gbk("按钮EX2"));
      stayed = !w.IsDestroyed();
      w.Destroy();
    });
    OpenSettingsWindow(state());
    const std::string expected = c.saved ? c.typed : "12";
    EXPECT_EQ(ReadSetting(Gbk("线程数量"), "?"), expected) << c.typed;
    EXPECT_EQ(std::to_string(state().threadCount.load()), expected) << c.typed;
    EXPECT_EQ(stayed, !c.saved) << c.typed;
    EXPECT_EQ(ui_.Messages().size(), messages + (c.saved ? 0 : 1)) << c.typed;
    if (c.saved) {
      state().threadCount = 12;
      ASSERT_TRUE(WriteSetting(Gbk("线程数量"), "12"));
    }
  }
  EXPECT_EQ(ui_.Messages().back().text, Gbk("线程数量须为 1 到 128 的整数。"));
}

TEST_F(SettingsWindowTest, ClosingWithoutSavingChangesNothing) {
  state().threadCount = 12;
  ASSERT_TRUE(WriteSetting(Gbk("线程数量"), "12"));
  std::string before = FileBytes(SettingsFile());
  EXPECT_EQ(OpenTypeAndClick("99", "按钮EX5"), "12");
  EXPECT_EQ(state().threadCount, 12);
  EXPECT_EQ(FileBytes(SettingsFile()), before);
}

TEST_F(SettingsWindowTest, FirstOpeningShows32AndWritesNothing) {
  EXPECT_EQ(OpenTypeAndClick("", "按钮EX5"), "32");
  EXPECT_EQ(state().threadCount, 32);
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

// Nothing reads a proxy typed there: the box must not suggest that one is in use.
TEST_F(SettingsWindowTest, TheProxyBoxIsShownDisabledAsUnused) {
  bool enabled = true;
  ui_.OnShow([&](platform::Window& w) {
    enabled = w.Enabled(Gbk("编辑框EX2"));
    w.Destroy();
  });
  OpenSettingsWindow(state());
  EXPECT_FALSE(enabled);
  const platform::WindowDef def = SettingsWindowDef();
  const platform::ControlDef* box = def.Find(Gbk("编辑框EX2"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->tooltip, Gbk("未使用"));
}

}  // namespace
}  // namespace brisklet::app
