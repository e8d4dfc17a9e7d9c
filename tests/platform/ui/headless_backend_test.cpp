/*
 * Drives HeadlessBackend and Window without a screen: a Window is built from a WindowDef, handlers
 * are attached by control name, and the backend runs it modally with RunModal, keeps it hidden but
 * ticking with LoadHidden, or pumps timers and posted messages for a bounded time with RunUntil.
 * The tests check that timers of hidden windows, of the backend and of the modal window all run in
 * one loop, that changes made on other threads reach the loop and listeners, and that stopping,
 * freeing or destroying a window leaves no timer ticking.
 */
#include "platform/ui/headless_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/codepage.h"
#include "tests/support/watchdog.h"

namespace brisklet::platform {
namespace {

using namespace std::chrono_literals;

// The timer control starts with the given period; with 0 it stays stopped until SetTimerPeriod
// writes a positive one.
WindowDef TimedDef(int timerMs) {
  WindowDef def;
  def.name = "TimedWindow";
  def.width = 200;
  def.height = 100;
  def.controls = {
      {Gbk("时钟1"), ControlKind::Timer, 0, 0, 0, 0, "", "", timerMs},
      {Gbk("标签1"), ControlKind::Label, 8, 8, 100, 24, Gbk("准备就绪")},
      {Gbk("按钮1"), ControlKind::Button, 8, 40, 80, 24, Gbk("开始")},
  };
  return def;
}

using test::Watchdog;

TEST(HeadlessBackend, TimersOfOtherWindowsAndOfTheBackendRunWhileAModalWindowIsOpen) {
  HeadlessBackend backend;
  Window tray(TimedDef(10));
  int trayTicks = 0;
  tray.OnTimer(Gbk("时钟1"), [&](Window&) { ++trayTicks; });
  backend.LoadHidden(tray);
  int backendTicks = 0;
  backend.StartTimer(10, [&] { ++backendTicks; });

  Window dialog(TimedDef(0));
  Watchdog watchdog(dialog, 3s);
  // OnShow hands the shown modal window to the test, which attaches the timer handler and starts
  // the timer there.
  backend.OnShow([&](Window& w) {
    // The modal window's own timer is started by writing a period, as the system does.
    w.OnTimer(Gbk("时钟1"), [&](Window& self) {
      // The dialog closes itself only after both other timers ticked three times, so RunModal
      // returns only if they kept running during the modal loop.
      if (trayTicks >= 3 && backendTicks >= 3) self.Destroy();
    });
    w.SetTimerPeriod(Gbk("时钟1"), 5);
  });
  backend.RunModal(dialog);
  EXPECT_FALSE(watchdog.Fired());
  EXPECT_GE(trayTicks, 3);
  EXPECT_GE(backendTicks, 3);
  tray.Destroy();
}

TEST(HeadlessBackend, DestroyFromAnotherThreadEndsTheModalLoop) {
  HeadlessBackend backend;
  Window window(TimedDef(0));
  std::thread worker;
  backend.OnShow([&](Window& w) {
    // The label change and Destroy come from a worker while the test thread sits in RunModal; the
    // loop must notice the destruction within a second, and the text set before it stays readable
    // afterwards.
    worker = std::thread([&w] {
      std::this_thread::sleep_for(20ms);
      w.SetText(Gbk("标签1"), Gbk("下载完成"));
      w.Destroy();
    });
  });
  auto start = std::chrono::steady_clock::now();
  backend.RunModal(window);
  worker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(window.Text(Gbk("标签1")), Gbk("下载完成"));
}

TEST(HeadlessBackend, AWindowTimerStopsAtPeriodZeroRestartsOnAPositivePeriodAndEndsWithTheWindow) {
  HeadlessBackend backend;
  Window tray(TimedDef(5));
  int ticks = 0;
  tray.OnTimer(Gbk("时钟1"), [&](Window&) { ++ticks; });
  backend.LoadHidden(tray);
  // RunUntil pumps until the condition holds or the limit passes and answers whether it held; with
  // a condition that never holds, as below, it simply pumps for the whole limit.
  ASSERT_TRUE(backend.RunUntil([&] { return ticks >= 2; }, 2s));

  // Period 0 stops the timer, so 40 ms of pumping must add no ticks; writing a positive period
  // starts it again.
  tray.SetTimerPeriod(Gbk("时钟1"), 0);
  int stoppedAt = ticks;
  backend.RunUntil([] { return false; }, 40ms);
  EXPECT_EQ(ticks, stoppedAt);

  tray.SetTimerPeriod(Gbk("时钟1"), 5);
  EXPECT_TRUE(backend.RunUntil([&] { return ticks >= stoppedAt + 2; }, 2s));
  // Destroy ends the timer for good, so later pumping leaves the count where it was.
  tray.Destroy();
  int destroyedAt = ticks;
  backend.RunUntil([] { return false; }, 40ms);
  EXPECT_EQ(ticks, destroyedAt);
}

TEST(HeadlessBackend, AHiddenWindowFreedWithoutDestroyLeavesNoTimerBehind) {
  HeadlessBackend backend;
  int ticks = 0;
  {
    // The window is freed at the end of this block without Destroy; the backend must stop ticking
    // it once the Window object is gone.
    auto tray = std::make_unique<Window>(TimedDef(5));
    tray->OnTimer(Gbk("时钟1"), [&](Window&) { ++ticks; });
    backend.LoadHidden(*tray);
    ASSERT_TRUE(backend.RunUntil([&] { return ticks >= 1; }, 2s));
  }
  int freedAt = ticks;
  backend.RunUntil([] { return false; }, 40ms);  // would tick a freed window (ASan)
  EXPECT_EQ(ticks, freedAt);
}

TEST(HeadlessBackend, ASlowTimerDoesNotStarveMessages) {
  HeadlessBackend backend;
  // A 1 ms timer whose handler sleeps 3 ms is always overdue; the message posted to this thread's
  // queue from another thread must still be dispatched within 2 s.
  backend.StartTimer(1, [] { std::this_thread::sleep_for(3ms); });
  std::atomic<bool> ran{false};
  auto queue = MessageQueue::OfCurrentThread();
  std::thread poster([&] { queue->Post([&] { ran = true; }); });
  EXPECT_TRUE(backend.RunUntil([&] { return ran.load(); }, 2s));
  poster.join();
}

TEST(HeadlessBackend, ClicksReachHandlersOnlyWhileTheButtonIsEnabled) {
  HeadlessBackend backend;
  Window window(TimedDef(0));
  int clicks = 0;
  window.OnClick(Gbk("按钮1"), [&](Window&) { ++clicks; });
  backend.OnShow([&](Window& w) {
    // The second click comes after the button is disabled and must not reach the handler, so
    // exactly one click counts.
    w.FireClick(Gbk("按钮1"));
    w.SetEnabled(Gbk("按钮1"), false);
    w.FireClick(Gbk("按钮1"));
    w.Destroy();
  });
  backend.RunModal(window);
  EXPECT_EQ(clicks, 1);
}

TEST(HeadlessBackend, ListenersHearChangesMadeOnOtherThreads) {
  Window window(TimedDef(0));
  std::mutex mutex;
  std::vector<std::pair<std::string, Property>> heard;
  // The listener may run on the worker thread, so the vector it fills is guarded by a mutex; no
  // backend runs in this test.
  window.AddListener([&](std::string_view control, Property p) {
    std::lock_guard lock(mutex);
    heard.emplace_back(std::string(control), p);
  });
  std::thread worker([&] {
    window.SetText(Gbk("标签1"), Gbk("文件大小：1MB"));
    window.SetText(Gbk("没有这个控件"), "x");  // unknown controls are ignored, silently
    window.Destroy();
  });
  worker.join();
  std::lock_guard lock(mutex);
  // Two notifications: the text of the known label and the destruction, and nothing for the
  // unknown control.
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], std::make_pair(Gbk("标签1"), Property::Text));
  EXPECT_EQ(heard[1].second, Property::Destroyed);
}

TEST(HeadlessBackend, QuitEndsTheEventLoopWithItsCode) {
  HeadlessBackend backend;
  // Quit, called from a timer inside the loop, makes RunEventLoop return the code passed to it.
  backend.StartTimer(5, [&] { backend.Quit(7); });
  EXPECT_EQ(backend.RunEventLoop(), 7);
}

}  // namespace
}  // namespace brisklet::platform
