/*
 * Tests ClipboardWatcher, which is called with the app state as one timer tick would call it. Each
 * test puts text on the fixture's clipboard, calls the watcher, and checks four results: which
 * download window opens, what address and clipboard that window saw, what is left on the
 * clipboard, and what reached state() and the settings file. A window is seen through the
 * ui_.OnShow hook, which runs when a window shows. CloseEveryWindow records a snapshot there and
 * destroys the window. One test drives the watcher from a repeating timer to show that ticks take
 * nothing while a hand-off window is open.
 */
#include "intake/clipboard_watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/core/settings_file.h"
#include "download/window_texts.h"
#include "platform/codepage.h"
#include "platform/http/http_transfer.h"
#include "tests/app/app_fixture.h"
#include "tests/support/test_server.h"

namespace brisklet::intake {
namespace {

using namespace std::chrono_literals;
using platform::Gbk;

// Snapshot taken at the moment a window shows. A clipboard value of "" here proves the watcher
// emptied the clipboard before showing the window, not after.
struct Opened {
  std::string window;
  std::string address;
  std::string clipboard;
};

class ClipboardWatcherTest : public test::AppFixture {
 protected:
  // Records each download window as it opens and closes it at once.
  void CloseEveryWindow() {
    ui_.OnShow([this](platform::Window& w) {
      // Read before Destroy, so the snapshot reflects what the window was opened with.
      opened_.push_back({w.Definition().name, state().downloadAddress, ui_.ClipboardText()});
      w.Destroy();
    });
  }

  // Filled by the OnShow handlers. Tests that loop over cases clear it first, so each case counts
  // only its own windows.
  std::vector<Opened> opened_;
};

// The link ends in an upper-case ".EXE" and its path holds GBK characters. Engines 2 and -1 open
// no window, yet the clipboard, state and setting are still updated exactly as for engines 0 and
// 1.
TEST_F(ClipboardWatcherTest, ADirectLinkOpensTheWindowOfTheEngine) {
  const std::string link = Gbk("http://127.0.0.1/下载/setup.EXE");
  struct Case {
    int engine;
    const char* window;  // empty: none opens
  } cases[] = {{0, "DownloadWindow"}, {1, "CompatDownloadWindow"}, {2, ""}, {-1, ""}};
  CloseEveryWindow();
  for (const auto& c : cases) {
    opened_.clear();
    state().engine = c.engine;
    state().downloadAddress.clear();
    // Writes a different value first, so finding the link under the same key afterwards shows that
    // the watcher wrote it.
    ASSERT_TRUE(app::WriteSetting(Gbk("下载地址"), "old"));
    ui_.SetClipboardText(link);

    ClipboardWatcher(state());

    // c.window[0] is nonzero only for a non-empty name. For engines 2 and -1 this expects zero
    // windows, and the block below is then skipped.
    ASSERT_EQ(opened_.size(), c.window[0] ? 1u : 0u) << c.engine;
    if (!opened_.empty()) {
      EXPECT_EQ(opened_[0].window, c.window);
      EXPECT_EQ(opened_[0].address, link);
      EXPECT_EQ(opened_[0].clipboard, "");  // emptied before the window opened
    }
    EXPECT_EQ(ui_.ClipboardText(), "");
    EXPECT_EQ(state().downloadAddress, link);
    EXPECT_EQ(state().linkText, link);
    EXPECT_NE(FileBytes(SettingsFile()).find(Gbk("下载地址") + "=" + link), std::string::npos);
  }
}

// A copied link downloads to the desktop under the server's name, every character kept; the
// window and the notification, GBK texts, show "?" for what GBK cannot hold.
TEST_F(ClipboardWatcherTest, ACopiedLinkKeepsTheServersNameOnTheDesktop) {
  // Set up before the test server and the download start any HTTP transfer.
  platform::http::GlobalInit();
  test::TestServer server;
  test::FileOptions options;
  // An RFC 5987 filename* with a UTF-8 percent-encoded name. It holds a character outside GBK and
  // an emoji, so the desktop name and the GBK texts below differ.
  options.contentDisposition =
      "attachment; filename*=UTF-8''%E6%8A%A5%E5%91%8A%20%C3%81%20%F0%9F%98%80.zip";
  server.ServeFile("/dl/x.zip", test::BodySource::Pattern(200000), options);
  std::string shownName;
  ui_.OnShow([&](platform::Window& w) {
    w.AddListener([&w, &shownName](std::string_view control, platform::Property p) {
      if (p != platform::Property::Text) return;
      if (control == download::Texts().nameLabel) shownName = w.Text(control);
      // Done: no need to wait for the window's closing delay.
      if (w.Text(download::Texts().progressLabel) == download::Texts().completed) w.Destroy();
    });
    // Starts the download as soon as the window shows. The listener then destroys the window once
    // the progress label reads completed.
    w.FireClick(download::Texts().startButton);
  });
  state().engine = 0;
  ui_.SetClipboardText(server.Url("/dl/x.zip"));

  ClipboardWatcher(state());

  const std::filesystem::path file = sandbox_->Desktop() / "报告 Á 😀.zip";
  EXPECT_EQ(FileBytes(file).size(), 200000u);
  EXPECT_EQ(shownName, Gbk("文件名称：报告 ? ?.zip"));
  const std::vector<platform::Notification> notes = ui_.Notifications();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].title, Gbk("下载完成"));
  EXPECT_EQ(notes[0].text, Gbk("报告 ? ?.zip"));
  // The notification's folder is the desktop path with a trailing "/".
  EXPECT_EQ(notes[0].folder, sandbox_->Desktop().string() + "/");
}

// Covers GBK words, an empty string and a web page address without a file extension. None opens a
// window, the clipboard keeps its text, and only linkText changes.
TEST_F(ClipboardWatcherTest, OrdinaryTextOnlyReplacesLinkText) {
  CloseEveryWindow();
  for (const std::string& text :
       {Gbk("你好，世界"), std::string(""), std::string("https://example.test/page")}) {
    state().linkText = "before";
    ui_.SetClipboardText(text);
    ClipboardWatcher(state());
    EXPECT_EQ(ui_.ClipboardText(), text);
    EXPECT_EQ(state().linkText, text);
  }
  EXPECT_TRUE(opened_.empty());
  // No settings file is created, so the setting is written only when a link is taken.
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

// With this fixture no address comes back for the share link. The link is left for a later tick,
// and no window opens.
TEST_F(ClipboardWatcherTest, AShareLinkWithoutAnAddressStaysOnTheClipboard) {
  CloseEveryWindow();
  const std::string link = "https://www.lanzoux.com/iAbc";
  ui_.SetClipboardText(link);
  ClipboardWatcher(state());
  EXPECT_EQ(ui_.ClipboardText(), link);
  EXPECT_TRUE(opened_.empty());
}

// While the first window is open, the timer keeps ticking; those ticks leave a newly copied
// link on the clipboard, and the first tick after the window closes takes it.
TEST_F(ClipboardWatcherTest, TicksTakeNothingWhileAHandOffWindowIsOpen) {
  const std::string first = "http://127.0.0.1/first.zip";
  const std::string second = "http://127.0.0.1/second.rar";
  std::string clipboardAfterTicks, linkAfterTicks;
  int ticks = 0;
  // Ticks every 10, calling the watcher as the app's own timer would.
  int timer = ui_.StartTimer(10, [&] {
    ++ticks;
    ClipboardWatcher(state());
  });
  ui_.OnShow([&](platform::Window& w) {
    opened_.push_back({w.Definition().name, state().downloadAddress, ui_.ClipboardText()});
    // Only the first window copies the second link. It then pumps the UI until five more ticks
    // have run while it is still open.
    if (opened_.size() == 1) {
      ui_.SetClipboardText(second);
      int ticksBefore = ticks;
      ui_.RunUntil([&] { return ticks >= ticksBefore + 5; }, 2s);
      clipboardAfterTicks = ui_.ClipboardText();
      linkAfterTicks = state().linkText;
    }
    // Destroying the first window ends the hand-off. The next tick then takes the second link,
    // which makes the second window.
    w.Destroy();
  });
  ui_.SetClipboardText(first);

  ASSERT_TRUE(ui_.RunUntil([&] { return opened_.size() >= 2; }, 3s));
  ui_.StopTimer(timer);

  EXPECT_EQ(clipboardAfterTicks, second);
  EXPECT_EQ(linkAfterTicks, first);
  EXPECT_EQ(opened_[0].address, first);
  EXPECT_EQ(opened_[1].address, second);
  EXPECT_EQ(ui_.ClipboardText(), "");
  // Both windows have closed, so the flag that stops ticks is cleared again.
  EXPECT_FALSE(state().handOffOpen);
}

// Four hostile texts: 1 MiB of byte 0xB0 plus ".exe"; a name, a zero byte and an INI-like line; a
// path climb with CRLF, a section header and an engine key; and bytes that are not valid GBK plus
// ".png". Each opens a window, yet the only file added under root_ is the settings file.
TEST_F(ClipboardWatcherTest, BadTextIsTakenWholeAndWritesOnlyTheSettingsFile) {
  CloseEveryWindow();
  std::string huge(1 << 20, '\xB0');
  huge += ".exe";
  const std::vector<std::string> texts = {
      huge,
      std::string("a.zip\0[x]\nk=v", 13),
      "../../../../etc/passwd.exe\r\n[" + Gbk("云服务器") + "]\r\n" + Gbk("下载器引擎") + "=1",
      std::string("\xFF\xFE\x81.png"),
  };
  // Sorting makes the before and after lists comparable whatever order the directory walk yields.
  auto files = [this] {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_))
      if (entry.is_regular_file()) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
  };
  std::vector<std::filesystem::path> expected = files();
  expected.push_back(SettingsFile());
  std::sort(expected.begin(), expected.end());
  for (const auto& text : texts) {
    ui_.SetClipboardText(text);
    ClipboardWatcher(state());
  }
  ASSERT_EQ(opened_.size(), 4u);
  EXPECT_EQ(opened_[1].address, "a.zip");  // the text format ends at its zero byte
  EXPECT_EQ(app::ReadEngineSetting(), 0);  // the line breaks added no key
  EXPECT_EQ(files(), expected);
}

}  // namespace
}  // namespace brisklet::intake
