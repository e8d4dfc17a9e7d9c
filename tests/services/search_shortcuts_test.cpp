/*
 * Checks each search shortcut through a headless backend whose input box is scripted per case.
 * Each case checks the dialog title and the prompt after Gbk conversion, and that at most one page
 * opens. That page is the configured host plus the typed text, passed through unchanged. A
 * cancelled box, or a shortcut with no configured site, opens nothing.
 */
#include "services/search_shortcuts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/ui/headless_backend.h"

namespace brisklet::services {
namespace {

using platform::Gbk;

TEST(SearchShortcutsTest, DialogsAndPagesWithTheTextUnencoded) {
  app::Config config;
  config.maker = "maker.test";
  config.magnetSearch = "magnet.test";
  config.cloudSearch = "cloud.test:8443";
  struct Case {
    SearchShortcut shortcut;
    const char* title;
    const char* prompt;
    std::optional<std::string> typed;  // nothing: cancelled
    std::string page;                  // empty: none opened
  } cases[] = {
      {SearchShortcut::Magnet, "青梧磁力搜索", "请输入需要搜索的磁力关键词", Gbk("a b 中文"),
       "https://magnet.test/s/" + Gbk("a b 中文")},
      {SearchShortcut::Video, "青梧影视解析", "请输入影片地址【支持优酷丶爱奇艺丶腾讯视频等】",
       "https://v.test/x?y=1&z", "https://maker.test/yingshi/?v=https://v.test/x?y=1&z"},
      {SearchShortcut::CloudSearch, "青梧百度云搜索", "请输入需要搜索的百度云关键词", "",
       "https://cloud.test:8443/list-.html?from=1"},
      {SearchShortcut::CloudSearch, "青梧百度云搜索", "请输入需要搜索的百度云关键词", std::nullopt,
       ""},
  };
  // A fresh backend for each case, so OpenedUrls holds only the pages this case opened.
  for (const auto& c : cases) {
    platform::HeadlessBackend ui;
    std::string prompt;
    ui.OnInputBox([&](const std::string& p) {
      prompt = p;
      return c.typed;
    });
    RunSearch(c.shortcut, config, ui);
    EXPECT_EQ(DialogOf(c.shortcut).title, Gbk(c.title));
    EXPECT_EQ(prompt, Gbk(c.prompt));
    std::vector<std::string> expected;
    // Typing nothing still opens a page with an empty query; only the cancelled case leaves the
    // expected list empty.
    if (!c.page.empty()) expected.push_back(c.page);
    EXPECT_EQ(ui.OpenedUrls(), expected) << c.title;
  }
}

TEST(SearchShortcutsTest, AnUnconfiguredSiteIsNotOpened) {
  platform::HeadlessBackend ui;
  ui.OnInputBox([](const std::string&) { return std::optional<std::string>("x"); });
  for (auto s : {SearchShortcut::Magnet, SearchShortcut::Video, SearchShortcut::CloudSearch}) {
    // A default Config names no sites, so the address is empty and RunSearch must not open it.
    EXPECT_EQ(SearchAddress(s, app::Config(), "x"), "");
    RunSearch(s, app::Config(), ui);
  }
  // One backend is shared by all three shortcuts, so an empty list shows that none of them opened
  // anything.
  EXPECT_TRUE(ui.OpenedUrls().empty());
}

}  // namespace
}  // namespace brisklet::services
