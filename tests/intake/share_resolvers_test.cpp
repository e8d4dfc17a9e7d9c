// The share routes against local stand-ins of the three parse services: Baidu over plain HTTP,
// Lanzou and Tianyi over TLS, each built on the test server.
#include "intake/share_resolvers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/window_texts.h"
#include "intake/clipboard_watcher.h"
#include "intake/dispatch_link.h"
#include "intake/share_link.h"
#include "platform/codepage.h"
#include "platform/ui/message_queue.h"
#include "tests/intake/share_stand_ins.h"

namespace brisklet::intake {
namespace {

using namespace std::chrono_literals;
using platform::Gbk;
using test::TestServer;

using ShareResolverTest = test::ShareStandIns;

TEST_F(ShareResolverTest, ClipboardShareLinksGoToTheirServiceAndHandOff) {
  RecordWindows();
  struct Case {
    std::string link;
    TestServer* service;
    std::string target;   // what the service received
    std::string address;  // what was handed off
  } cases[] = {
      {"https://pan.baidu.com/s/1AbC", &baidu_, "/?https://pan.baidu.com/s/1AbC",
       "http://files.test/b.zip"},
      {"https://www.lanzoux.com/iXyz", &lanzou_, "/api/lanzou?url=https://www.lanzoux.com/iXyz",
       "https://files.test/l.zip"},
      // ".mp4" is tested after the hosts on the clipboard: the Tianyi resolver takes it.
      {"https://cloud.189.cn/t/Qq.mp4", &tianyi_, "/189/api.php?url=https://cloud.189.cn/t/Qq.mp4",
       "https://files.test/t v.mp4"},
  };
  for (const auto& c : cases) {
    opened_.clear();
    c.service->ClearLog();
    ui_.SetClipboardText(c.link);
    ClipboardWatcher(state());
    auto requests = c.service->Requests();
    ASSERT_EQ(requests.size(), 1u) << c.link;
    EXPECT_EQ(requests[0].target, c.target);
    EXPECT_EQ(requests[0].method, "GET");
    ASSERT_EQ(opened_.size(), 1u) << c.link;
    EXPECT_EQ(opened_[0], c.address);
    EXPECT_EQ(ui_.ClipboardText(), "");
    EXPECT_NE(FileBytes(SettingsFile()).find(Gbk("下载地址") + "=" + c.address), std::string::npos);
  }
}

TEST_F(ShareResolverTest, TypedShareLinksComposeTheirQuery) {
  struct Case {
    const char* link;
    const char* password;
    ShareOutcome outcome;
    TestServer* service;  // nullptr: nobody is asked
    std::string target;
  } cases[] = {
      {"https://pan.baidu.com/s/1AbC", "x1y2", ShareOutcome::Resolved, &baidu_,
       "/?share=1AbC&pwd=x1y2"},
      // Without the full prefix the share code is empty.
      {"pan.baidu.com/s/1AbC", "x1y2", ShareOutcome::Resolved, &baidu_, "/?share=&pwd=x1y2"},
      {"https://pan.baidu.com/s/1AbC", "", ShareOutcome::Resolved, &baidu_, "/?share=1AbC&pwd="},
      // Lanzou does not use the password.
      {"https://www.lanzoux.com/iXyz", "pw", ShareOutcome::Resolved, &lanzou_,
       "/api/lanzou?url=https://www.lanzoux.com/iXyz"},
      {"https://cloud.189.cn/t/Qq", "pw", ShareOutcome::Resolved, &tianyi_,
       "/189/api.php?url=https://cloud.189.cn/t/Qq&password=pw"},
      // Typed, ".mp4" comes before the hosts: a direct link, nobody is asked.
      {"https://cloud.189.cn/t/Qq.mp4", "pw", ShareOutcome::NotAShareLink, nullptr, ""},
      {"hello", "", ShareOutcome::NotAShareLink, nullptr, ""},
  };
  for (const auto& c : cases) {
    for (auto* s : {&baidu_, &lanzou_, &tianyi_}) s->ClearLog();
    ShareResolution r = ResolveShareLink(state().config, c.link, c.password);
    EXPECT_EQ(r.outcome, c.outcome) << c.link;
    std::size_t asked = 0;
    for (auto* s : {&baidu_, &lanzou_, &tianyi_}) asked += s->Requests().size();
    EXPECT_EQ(asked, c.service ? 1u : 0u) << c.link;
    if (c.service) {
      ASSERT_EQ(c.service->Requests().size(), 1u) << c.link;
      EXPECT_EQ(c.service->Requests()[0].target, c.target);
      EXPECT_FALSE(r.address.empty());
    } else {
      EXPECT_TRUE(r.address.empty());
      EXPECT_FALSE(r.message.empty());
    }
  }
}

TEST_F(ShareResolverTest, NoAddressAndUnconfiguredServices) {
  RecordWindows();
  lanzouValue_.clear();  // the answer holds an empty value
  auto r = ResolveShareLink(state().config, "https://www.lanzoux.com/iXyz", "");
  EXPECT_EQ(r.outcome, ShareOutcome::NoAddress);
  EXPECT_EQ(lanzou_.Requests().size(), 1u);

  // An unconfigured service is not asked, on either road.
  state().config.tianyiApi.clear();
  r = ResolveShareLink(state().config, "https://cloud.189.cn/t/Qq", "");
  EXPECT_EQ(r.outcome, ShareOutcome::NotConfigured);
  EXPECT_NE(r.message.find("tianyi_api"), std::string::npos);
  ui_.SetClipboardText("https://cloud.189.cn/t/Qq");
  ClipboardWatcher(state());
  EXPECT_TRUE(tianyi_.Requests().empty());
  EXPECT_EQ(ui_.ClipboardText(), "https://cloud.189.cn/t/Qq");  // the link stays
  EXPECT_TRUE(opened_.empty());

  // A service that answers 404 or cannot be reached gives no address either.
  state().config.baiduParse = "127.0.0.1:" + std::to_string(test::ClosedPort());
  EXPECT_EQ(FetchBaiduAddress(state().config, "share=a&pwd="), "");
}

// While the service is slow, the user-interface thread keeps dispatching: a message posted to
// it runs before the resolver returns, and a clipboard tick that comes meanwhile asks nothing.
TEST_F(ShareResolverTest, TheFetchDoesNotFreezeTheUserInterfaceThread) {
  RecordWindows();
  stallMs_ = 1500;
  auto queue = platform::MessageQueue::OfCurrentThread();
  std::atomic<bool> ran{false};
  std::thread poster([&] {
    std::this_thread::sleep_for(300ms);
    queue->Post([&] {
      ran = true;
      ClipboardWatcher(state());  // a tick during the fetch
    });
  });
  ui_.SetClipboardText("https://www.lanzoux.com/iXyz");
  auto start = std::chrono::steady_clock::now();
  ClipboardWatcher(state());
  auto took = std::chrono::steady_clock::now() - start;
  poster.join();
  EXPECT_TRUE(ran);
  EXPECT_GE(took, 1400ms);
  EXPECT_EQ(lanzou_.Requests().size(), 1u);
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], "https://files.test/l.zip");
  EXPECT_FALSE(state().resolving);
}

// An unresolved share link stays on the clipboard; the service is asked again only after 2 s,
// then 4 s, and a newly copied link is asked about at once.
TEST_F(ShareResolverTest, AnUnresolvedLinkIsAskedAgainAfterADoublingBackOff) {
  RecordWindows();
  lanzouValue_.clear();
  const std::string link = "https://www.lanzoux.com/iNone";
  ui_.SetClipboardText(link);
  int timer = ui_.StartTimer(50, [&] { ClipboardWatcher(state()); });
  ui_.RunUntil([] { return false; }, 6500ms);
  auto requests = lanzou_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(ui_.ClipboardText(), link);

  ui_.SetClipboardText("https://www.lanzoux.com/iOther");
  ASSERT_TRUE(ui_.RunUntil([&] { return lanzou_.Requests().size() == 4; }, 1s));
  ui_.StopTimer(timer);
  EXPECT_EQ(lanzou_.Requests().back().target, "/api/lanzou?url=https://www.lanzoux.com/iOther");

  using std::chrono::milliseconds;
  EXPECT_EQ(NextShareRetryDelay(milliseconds(0)), 2s);
  EXPECT_EQ(NextShareRetryDelay(2s), 4s);
  EXPECT_EQ(NextShareRetryDelay(4min), 5min);
  EXPECT_EQ(NextShareRetryDelay(5min), 5min);
}

// A Baidu share link on the clipboard ends as the file on the desktop: the stand-in's address
// is the one the download asks for.
TEST_F(ShareResolverTest, ACopiedBaiduLinkEndsAsTheFileOnTheDesktop) {
  TestServer files;
  files.ServeFile("/dl/report.zip", test::BodySource::Of(std::string(300000, 'r')));
  baiduHref_ = files.Url("/dl/report%2Ezip");
  ui_.OnShow([](platform::Window& w) { w.FireClick(download::Texts().startButton); });
  ui_.SetClipboardText("https://pan.baidu.com/s/1Report");
  ClipboardWatcher(state());
  ASSERT_FALSE(files.Requests().empty());
  for (const auto& r : files.Requests()) EXPECT_EQ(r.target, "/dl/report.zip");
  EXPECT_EQ(FileBytes(sandbox_->Desktop() / "report.zip"), std::string(300000, 'r'));
}

}  // namespace
}  // namespace brisklet::intake
