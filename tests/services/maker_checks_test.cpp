/*
 * Tests MakerChecks, which fetches /AI.txt from the maker's origin, writes the announcement and
 * version into two menu captions, and compares that version with the program's own. A different
 * version offers the update and ends through the hooks; a missing version is fetched once more,
 * and a second miss or an unreachable server shows a connection message and ends. The headless
 * backend records message boxes and opened URLs, and the hooks only count timer stops and exits.
 * RefreshTick works on other threads, and its results reach the captions and state only when
 * pending messages are dispatched by Pump.
 */
#include "services/maker_checks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/ui/headless_backend.h"
#include "platform/ui/message_queue.h"
#include "server/maker_server.h"
#include "services/announcement_file.h"
#include "tests/support/test_server.h"

namespace brisklet::services {
namespace {

using platform::Gbk;
using platform::MessageAnswer;
using test::Reply;
using test::Request;

// Indexes of the two lines within the 30-entry menu built by the fixture.
constexpr std::size_t kAnnouncementLine = 26, kVersionLine = 11;

// Builds an /AI.txt body; a null argument leaves that field out, and the version goes in as given,
// without conversion.
std::string File(const char* announcement, const char* version) {
  std::string body;
  if (announcement) body += Gbk("公告栏【") + Gbk(announcement) + Gbk("】");
  if (version) body += Gbk("版本号【") + version + Gbk("】");
  return body;
}

class MakerChecksTest : public ::testing::Test {
 protected:
  // The starting captions let tests see whether a line was left untouched.
  MakerChecksTest() : menu_(std::vector<platform::MenuEntry>(30)) {
    menu_.SetCaption(kAnnouncementLine, Gbk("公告通知"));
    menu_.SetCaption(kVersionLine, Gbk("版本判断"));
    // Installed for each test and removed in the destructor, so no later code keeps a pointer to
    // this fixture's backend.
    platform::InstallUiBackend(&ui_);
  }
  ~MakerChecksTest() override { platform::InstallUiBackend(nullptr); }

  std::unique_ptr<MakerChecks> Make(const std::string& origin, bool ownServer = false) {
    MakerSettings settings{origin, "https://support.example/group", "https://mirror.example/f",
                           "10001", ownServer};
    MakerChecks::Hooks hooks;
    hooks.stopRefreshTimer = [this] { ++refreshStops_; };
    hooks.exitProgram = [this] { ++exits_; };
    // Shortens the wait before the second fetch that follows a body without a version.
    hooks.retryWaitMs = 50;
    return std::make_unique<MakerChecks>(state_, MenuLines{menu_, kAnnouncementLine, kVersionLine},
                                         ui_, settings, hooks);
  }
  // Serves /AI.txt with the bodies in turn (the last one again after the end).
  void Serve(std::vector<std::string> bodies, int stallMs = 0) {
    server_.Route("/AI.txt", [this, bodies, stallMs](const Request&) {
      std::lock_guard lock(mutex_);
      Reply reply;
      // served_ counts the replies under the mutex and stops indexing at the last body, so a third
      // request gets the second body again.
      reply.body = bodies[std::min(served_++, bodies.size() - 1)];
      reply.stallMs = stallMs;
      return reply;
    });
  }
  std::string Caption(std::size_t line) const { return menu_.Caption(line); }
  void Pump() { platform::DispatchPendingMessages(); }

  platform::HeadlessBackend ui_;
  app::AppState state_;
  platform::Menu menu_;
  test::TestServer server_;
  std::mutex mutex_;
  std::size_t served_ = 0;
  std::atomic<int> exits_{0}, refreshStops_{0};
};

TEST_F(MakerChecksTest, SameVersionKeepsTheProgramWithBothCaptions) {
  Serve({File("hello", "V1.8")});
  auto checks = Make(server_.BaseUrl());
  checks->FetchAnnouncement();
  checks->CheckVersion();
  EXPECT_EQ(Caption(kAnnouncementLine), Gbk("公告通知：hello"));
  // V1.8 is the program's own version, as BuiltinServerPassesTheCheck shows through kOwnVersion.
  EXPECT_EQ(Caption(kVersionLine), Gbk("当前为最新版本：V1.8"));
  EXPECT_EQ(state_.AnnouncementText(), "hello");
  EXPECT_TRUE(ui_.Messages().empty());
  EXPECT_EQ(exits_, 0);
}

TEST_F(MakerChecksTest, AnotherVersionOffersTheUpdateAndEnds) {
  // Each round installs its own backend so its message and URL lists start empty; "v1.8" differs
  // from "V1.8" only in case, yet it still counts as another version.
  for (MessageAnswer answer : {MessageAnswer::Yes, MessageAnswer::No}) {
    platform::HeadlessBackend ui;
    platform::InstallUiBackend(&ui);
    ui.OnMessageBox([answer](const auto&) { return answer; });
    server_.Route("/AI.txt", [](const Request&) { return Reply{.body = File("news", "v1.8")}; });
    MakerSettings settings{server_.BaseUrl(), "https://support.example/group",
                           "https://mirror.example/f", "10001"};
    MakerChecks::Hooks hooks{[this] { ++refreshStops_; }, [this] { ++exits_; }, 50};
    MakerChecks checks(state_, MenuLines{menu_, kAnnouncementLine, kVersionLine}, ui, settings,
                       hooks);
    checks.CheckVersion();
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_EQ(ui.Messages()[0].caption, Gbk("更新提示"));
    EXPECT_EQ(
        ui.Messages()[0].text,
        Gbk("哇塞，发现新版本啦！  点击是打开官网直链，点否打开蓝奏云！\r\n\r\n公告内容：news"));
    EXPECT_EQ(ui.Messages()[0].buttons, platform::MessageButtons::YesNo);
    // Yes opens the origin's /Brisklet.exe and No opens the mirror address from the settings.
    EXPECT_EQ(ui.OpenedUrls(), std::vector<std::string>{answer == MessageAnswer::Yes
                                                            ? server_.BaseUrl() + "/Brisklet.exe"
                                                            : "https://mirror.example/f"});
    EXPECT_EQ(Caption(kVersionLine), Gbk("最新版本：v1.8 【检测到有更新】"));
  }
  // Both answers stop the refresh timer and end the program, once per round.
  EXPECT_EQ(refreshStops_, 2);
  EXPECT_EQ(exits_, 2);
}

TEST_F(MakerChecksTest, NoVersionTwiceEndsWithTheConnectionMessage) {
  Serve({File("a", nullptr), File("b", nullptr)});
  auto checks = Make(server_.BaseUrl());
  checks->CheckVersion();
  // A body without a version is fetched exactly one more time before giving up.
  EXPECT_EQ(served_, 2u);
  ASSERT_EQ(ui_.Messages().size(), 1u);
  EXPECT_EQ(ui_.Messages()[0].caption, Gbk("无法连接服务器"));
  EXPECT_EQ(ui_.Messages()[0].text,
            Gbk("您的主机与服务器连接异常，无法为您提供多线程解析服务。\r\n错误代码：0×00000001    "
                "请联系QQ：10001解决！\r\n点击添加QQ群"));
  EXPECT_EQ(ui_.Messages()[0].buttons, platform::MessageButtons::Ok);
  // The OK box opens the support address from the settings, and the version caption keeps its
  // prefix with an empty version.
  EXPECT_EQ(ui_.OpenedUrls(), std::vector<std::string>{"https://support.example/group"});
  EXPECT_EQ(exits_, 1);
  EXPECT_EQ(Caption(kVersionLine), Gbk("当前为最新版本："));
  EXPECT_EQ(Caption(kAnnouncementLine), Gbk("公告通知：a"));  // the second fetch changes nothing
}

TEST_F(MakerChecksTest, VersionOnTheSecondFetchKeepsTheProgram) {
  Serve({File("a", nullptr), File("b", "V1.8")});
  auto checks = Make(server_.BaseUrl());
  checks->CheckVersion();
  EXPECT_EQ(served_, 2u);
  EXPECT_TRUE(ui_.Messages().empty());
  EXPECT_EQ(exits_, 0);
  EXPECT_EQ(Caption(kVersionLine), Gbk("当前为最新版本："));
}

TEST_F(MakerChecksTest, UnreachableServerEndsWithTheConnectionMessage) {
  // Nothing listens on ClosedPort, so both fetches fail and the announcement caption gets an empty
  // text.
  auto checks = Make("http://127.0.0.1:" + std::to_string(test::ClosedPort()));
  checks->CheckVersion();
  ASSERT_EQ(ui_.Messages().size(), 1u);
  EXPECT_EQ(ui_.Messages()[0].caption, Gbk("无法连接服务器"));
  EXPECT_EQ(Caption(kAnnouncementLine), Gbk("公告通知："));
  EXPECT_EQ(exits_, 1);
}

TEST_F(MakerChecksTest, UnconfiguredMakerStaysQuiet) {
  // An empty origin makes every call a no-op: no request, no message, and the captions stay as set
  // even after Pump.
  auto checks = Make("");
  checks->FetchAnnouncement();
  checks->CheckVersion();
  checks->RefreshTick();
  Pump();
  EXPECT_TRUE(ui_.Messages().empty());
  EXPECT_EQ(exits_, 0);
  EXPECT_EQ(Caption(kAnnouncementLine), Gbk("公告通知"));
  EXPECT_EQ(Caption(kVersionLine), Gbk("版本判断"));
}

// Mended: every tick used to start another check while the server was unreachable, each
// ending in a connection message of its own.
TEST_F(MakerChecksTest, TicksWhileUnreachableShowOneConnectionMessage) {
  // Every reply stalls 150 ms and the message box blocks 300 ms, so the eight ticks 60 ms apart
  // overlap a running check.
  Serve({File("x", nullptr)}, 150);
  std::atomic<int> shown{0};
  ui_.OnMessageBox([&](const auto&) {
    ++shown;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the user reads it
    return MessageAnswer::Ok;
  });
  {
    auto checks = Make(server_.BaseUrl());
    for (int i = 0; i < 8; ++i) {
      checks->RefreshTick();
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
  }  // waits for its threads
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(exits_, 1);
}

// Mended: the announcement thread and the check's thread wrote the text and the captions at
// once. Now both change on the user-interface thread, together.
TEST_F(MakerChecksTest, TicksChangeTextAndCaptionOnlyOnTheUserInterfaceThread) {
  std::atomic<int> n{0};
  server_.Route("/AI.txt", [&](const Request&) {
    // Alternating bodies make the answers differ, so writes from two fetches would show in the
    // text.
    return Reply{.body = File(++n % 2 ? "odd" : "even", "V1.8")};
  });
  auto checks = Make(server_.BaseUrl());
  for (int i = 0; i < 6; ++i) checks->RefreshTick();
  ASSERT_TRUE(server_.WaitForRequests(7, 10000));  // six announcements, one check or more
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Nothing changed behind the user-interface thread's back.
  EXPECT_EQ(Caption(kAnnouncementLine), Gbk("公告通知"));
  EXPECT_EQ(state_.AnnouncementText(), "");
  // After dispatching, the caption and the stored text agree, whichever answer was applied last.
  Pump();
  EXPECT_EQ(Caption(kAnnouncementLine), Gbk("公告通知：") + state_.AnnouncementText());
  EXPECT_NE(state_.AnnouncementText(), "");
  EXPECT_EQ(Caption(kVersionLine), Gbk("当前为最新版本：V1.8"));
}

// The program's default: the maker's server library on a loopback port.
TEST_F(MakerChecksTest, BuiltinServerPassesTheCheck) {
  // The content serves the GBK announcement and the program's own version, with two empty values.
  server::MakerContent content{Gbk("欢迎"), std::string(kOwnVersion), "", ""};
  server::MakerServer maker(std::make_shared<server::MakerService>(content));
  ASSERT_TRUE(maker.Start({}));
  auto checks = Make(maker.Origin());
  checks->FetchAnnouncement();
  checks->CheckVersion();
  EXPECT_EQ(Caption(kAnnouncementLine), Gbk("公告通知：欢迎"));
  EXPECT_EQ(Caption(kVersionLine), Gbk("当前为最新版本：V1.8"));
  EXPECT_TRUE(ui_.Messages().empty());
}

// The built-in server is this program: its version is not asked for, so a listener that a
// local user stalls (or that does not answer at all) never ends the program.
TEST_F(MakerChecksTest, OwnServerThatDoesNotAnswerNeverEndsTheProgram) {
  // With ownServer set the closed port brings no message and no exit, and the version caption
  // shows the own version without asking.
  auto checks = Make("http://127.0.0.1:" + std::to_string(test::ClosedPort()), true);
  checks->CheckVersion();
  checks->RefreshTick();
  checks.reset();  // waits for its threads
  Pump();
  EXPECT_TRUE(ui_.Messages().empty());
  EXPECT_EQ(exits_, 0);
  EXPECT_EQ(Caption(kVersionLine), Gbk("当前为最新版本：V1.8"));
}

}  // namespace
}  // namespace brisklet::services
