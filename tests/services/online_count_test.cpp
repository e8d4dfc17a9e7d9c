#include "services/online_count.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/codepage.h"
#include "platform/ui/headless_backend.h"
#include "platform/ui/message_queue.h"
#include "tests/support/test_server.h"

namespace brisklet::services {
namespace {

using namespace std::chrono_literals;
using platform::Gbk;
using test::Reply;
using test::Request;
using test::TestServer;

class OnlineCountTest : public ::testing::Test {
 protected:
  // No fetch may still talk TLS while the process ends.
  void TearDown() override {
    ui_.RunUntil([] { return !OnlineCounter::InFlight(); }, 20s);
  }

  void SetUp() override {
    server_.Route("/PHP/ZXRS.php", [this](const Request&) {
      Reply reply;
      reply.body = body_;
      reply.status = status_;
      reply.stallMs = stallMs_;
      return reply;
    });
    config_.maker = "127.0.0.1:" + std::to_string(server_.Port());
  }

  // Refreshes the menu line and waits until its caption is set.
  std::string MenuCaptionAfterRefresh(OnlineCounter& counter) {
    platform::Menu menu({{Gbk("当前在线人数"), false, false}});
    RefreshOnlineCount(counter, menu, 1);
    ui_.RunUntil([&] { return menu.Caption(1) != Gbk("当前在线人数"); }, 5s);
    return menu.Caption(1);
  }

  TestServer server_{TestServer::Options{.tls = true}};
  platform::HeadlessBackend ui_;
  app::Config config_;
  std::string body_ = "42";
  int status_ = 200;
  int stallMs_ = 0;
};

TEST_F(OnlineCountTest, TheBodyIsShownUnchanged) {
  struct Case {
    std::string body;
    int status;
    std::string count;
  } cases[] = {
      {"42", 200, "42"},
      {"12\r\n34 users\n", 200, "12\r\n34 users\n"},  // several lines, not parsed
      {"", 200, ""},
      {"<html>Not Found</html>", 404, ""},  // an error page is no count
  };
  for (const auto& c : cases) {
    body_ = c.body;
    status_ = c.status;
    OnlineCounter counter(config_);
    EXPECT_EQ(MenuCaptionAfterRefresh(counter), Gbk("当前在线人数： [ ") + c.count + " ] ")
        << c.body;
  }
  auto requests = server_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/PHP/ZXRS.php");
  EXPECT_EQ(ParserTitleCaption("7"), Gbk("文件解析器 —— 当前在线人数： [ 7 ] "));
}

TEST_F(OnlineCountTest, UnreachableOrUnconfiguredShowsEmptyBrackets) {
  app::Config unreachable;
  unreachable.maker = "127.0.0.1:" + std::to_string(test::ClosedPort());
  OnlineCounter a(unreachable);
  EXPECT_EQ(MenuCaptionAfterRefresh(a), Gbk("当前在线人数： [  ] "));

  OnlineCounter b{app::Config()};
  EXPECT_EQ(OnlineCountUrl(app::Config()), "");
  EXPECT_EQ(MenuCaptionAfterRefresh(b), Gbk("当前在线人数： [  ] "));
  EXPECT_TRUE(server_.Requests().empty());
}

// A slow server does not hold the calling thread, and refreshes while a fetch is in flight
// (the tray's and the parser window's) start no second one: they get the same answer.
TEST_F(OnlineCountTest, AtMostOneFetchInFlightAndTheCallerIsNotHeld) {
  stallMs_ = 800;
  OnlineCounter tray(config_), parser(config_);
  platform::Menu menu({{Gbk("当前在线人数"), false, false}});
  platform::WindowDef def;
  def.controls = {{Gbk("透明标签1"), platform::ControlKind::TransparentLabel, 8, 8, 376, 24,
                   Gbk("文件解析器")}};
  platform::Window window(def);
  auto start = std::chrono::steady_clock::now();
  RefreshOnlineCount(tray, menu, 1);
  RefreshOnlineCount(tray, menu, 1);
  RefreshParserTitle(parser, window);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_TRUE(tray.InFlight());
  EXPECT_EQ(menu.Caption(1), Gbk("当前在线人数"));
  ASSERT_TRUE(ui_.RunUntil([&] { return window.Text(Gbk("透明标签1")) != Gbk("文件解析器"); }, 5s));
  ui_.RunUntil([] { return false; }, 100ms);
  EXPECT_EQ(menu.Caption(1), Gbk("当前在线人数： [ 42 ] "));
  EXPECT_EQ(window.Text(Gbk("透明标签1")), Gbk("文件解析器 —— 当前在线人数： [ 42 ] "));
  EXPECT_EQ(server_.Requests().size(), 1u);
  EXPECT_FALSE(tray.InFlight());
  EXPECT_TRUE(tray.Refresh([](const std::string&) {}));  // the next one starts
  ASSERT_TRUE(server_.WaitForRequests(2, 5000));
  EXPECT_TRUE(ui_.RunUntil([] { return !OnlineCounter::InFlight(); }, 5s));
}

// The parser window may close while its fetch runs: the late answer touches nothing.
TEST_F(OnlineCountTest, AnAnswerAfterTheCounterEndedIsDropped) {
  stallMs_ = 300;
  bool applied = false;
  {
    OnlineCounter counter(config_);
    counter.Refresh([&](const std::string&) { applied = true; });
  }
  ASSERT_TRUE(server_.WaitForRequests(1, 5000));
  ui_.RunUntil([] { return !OnlineCounter::InFlight(); }, 5s);
  ui_.RunUntil([] { return false; }, 100ms);
  EXPECT_FALSE(applied);
}

}  // namespace
}  // namespace brisklet::services
