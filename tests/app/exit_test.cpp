// The tray program's exit while a download runs: the exit path (Shutdown, which ExitProgram
// runs on the user-interface thread before the process ends) clears the shell's texts and
// abandons the worker pool's tasks while the download window's job still fetches its file.
// Nothing of a job lives in AppState, so nothing the job's threads read may change under them;
// this suite runs under ThreadSanitizer (label tsan) to keep it so.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "app/core/app_state.h"
#include "app/start_program.h"
#include "download/window_texts.h"
#include "intake/hand_off_address.h"
#include "platform/http/http_transfer.h"
#include "platform/ui/headless_backend.h"
#include "platform/ui/ui_backend.h"
#include "platform/ui/window.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_server.h"

namespace brisklet::app {
namespace {

class ExitDuringADownloadTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    platform::http::GlobalInit();
    platform::InstallUiBackend(&backend_);
  }
  void TearDown() override { platform::InstallUiBackend(nullptr); }

  test::Sandbox sandbox_;
  platform::HeadlessBackend backend_;
};

// Shutdown runs once per process; ctest runs each engine's case in a process of its own.
TEST_P(ExitDuringADownloadTest, TheExitPathLeavesTheRunningJobAlone) {
  static bool ranBefore = false;
  if (std::exchange(ranBefore, true)) GTEST_SKIP() << "the exit path runs once per process";
  test::TestServer server;
  const test::BodySource file = test::BodySource::Pattern(4 << 20);
  std::atomic<int> replies{0};
  server.Route("/slow.bin", [&](const test::Request& r) {
    test::Reply reply = test::FileReply(r, file);
    if (r.Header("Range") != "bytes=0-0") {
      reply.bytesPerSecond = 256 << 10;  // the job is still running when the exit comes
      ++replies;
    }
    return reply;
  });

  AppState& state = AppState::Instance();
  state.engine = GetParam();
  state.threadCount = 4;
  state.linkText = server.Url("/slow.bin");

  std::atomic<platform::Window*> window{nullptr};
  backend_.OnShow([&](platform::Window& w) {
    window = &w;
    w.FireClick(download::Texts().startButton);
  });
  // As the tray's 退出 would: the exit path runs on the user-interface thread (the download
  // window's modal loop dispatches it) while bytes are arriving; the window is closed later
  // only because a test process must end its job before it returns.
  std::atomic<bool> exited{false};
  std::thread user([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((replies == 0 || window == nullptr) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    platform::Window* w = window.load();
    if (w == nullptr) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    w->Post([&exited] {
      Shutdown();
      exited = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the job runs on meanwhile
    w->Post([w] { w->FireClick(download::Texts().closeButton); });
  });
  intake::AcceptDirectLink(state);  // returns when the download window has closed
  user.join();

  EXPECT_TRUE(exited);
  EXPECT_TRUE(state.linkText.empty());
  EXPECT_TRUE(state.downloadAddress.empty());
  EXPECT_GT(replies.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, ExitDuringADownloadTest, ::testing::Values(0, 1));

}  // namespace
}  // namespace brisklet::app
