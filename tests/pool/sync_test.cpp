// Lock, AtomicCounter, OneShotTimer and PumpWait.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "platform/ui/message_queue.h"
#include "pool/atomic_counter.h"
#include "pool/lock.h"
#include "pool/one_shot_timer.h"
#include "pool/pump_wait.h"
#include "tests/pool/wait_for.h"

namespace brisklet::pool {
namespace {

using std::chrono::milliseconds;
using testing::MillisecondsSince;
using testing::WaitFor;

// CompareExchange answers the value held before the call and stores the new value only when that
// equals the comparand: held 4 against comparand 5 answers 4 and keeps 4.
TEST(AtomicCounterTest, CompareExchangeStoresOnlyOnMatch) {
  struct Case {
    std::int32_t held, comparand, newValue, before, after;
  };
  for (Case c : {Case{5, 5, 9, 5, 9}, Case{4, 5, 9, 4, 4}, Case{-1, -1, 0, -1, 0}}) {
    AtomicCounter counter;
    counter.Exchange(c.held);
    EXPECT_EQ(counter.CompareExchange(c.comparand, c.newValue), c.before) << c.held;
    EXPECT_EQ(counter.Get(), c.after) << c.held;
  }
}

TEST(AtomicCounterTest, OperationsReturnTheValuesOfTheirCalls) {
  AtomicCounter counter;
  // Increment and Decrement answer the new value, while Exchange and Add answer the old one:
  // Add(7) on 0 answers 0 and leaves 7, so Decrement then answers 6.
  EXPECT_EQ(counter.Increment(), 1);
  EXPECT_EQ(counter.Exchange(0), 1);
  EXPECT_EQ(counter.Get(), 0);
  EXPECT_EQ(counter.Add(7), 0);
  EXPECT_EQ(counter.Decrement(), 6);
  // A copy takes the counter's current value.
  AtomicCounter copy = counter;
  EXPECT_EQ(copy.Get(), 6);
  // Wraps like the machine's 32-bit add instead of overflowing.
  counter.Exchange(INT_MAX);
  EXPECT_EQ(counter.Increment(), INT_MIN);
  EXPECT_EQ(counter.Decrement(), INT_MAX);
}

TEST(AtomicCounterTest, IncrementsFromManyThreadsAreNotLost) {
  AtomicCounter counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) counter.Increment();
    });
  }
  for (auto& t : threads) t.join();
  // Four threads times 20000 increments must all land, giving 80000.
  EXPECT_EQ(counter.Get(), 80000);
}

TEST(LockTest, IsRecursiveAndExcludesOtherThreads) {
  Lock lock;
  // Entering twice on one thread must not block, and another thread's TryEnter fails until both
  // entries are left.
  lock.Enter();
  lock.Enter();
  bool otherGotIt = true;
  std::thread([&] { otherGotIt = lock.TryEnter(); }).join();
  EXPECT_FALSE(otherGotIt);
  lock.Leave();
  lock.Leave();
  std::thread([&] {
    otherGotIt = lock.TryEnter();
    if (otherGotIt) lock.Leave();
  }).join();
  EXPECT_TRUE(otherGotIt);
}

TEST(OneShotTimerTest, UnitsGiveMillisecondsPerUnit) {
  struct Case {
    double amount;
    int unit;
    double ms;
  };
  // Units 0 to 3 pick milliseconds, seconds, minutes and hours; a larger unit is taken as that
  // many milliseconds, so 3 of unit 7 is 21 ms; a negative amount gives zero.
  for (Case c : {Case{10, 0, 10}, Case{2, 1, 2000}, Case{1, 2, 60000}, Case{1, 3, 3600000},
                 Case{3, 7, 21}, Case{1.5, 1, 1500}, Case{-4, 0, 0}}) {
    double ms = std::chrono::duration<double, std::milli>(DurationOf(c.amount, c.unit)).count();
    EXPECT_DOUBLE_EQ(ms, c.ms) << c.amount << " unit " << c.unit;
  }
}

TEST(OneShotTimerTest, ExpiredIsTrueOnceAfterTheDueTime) {
  OneShotTimer timer;
  EXPECT_FALSE(timer.Expired());  // never started: never expires
  timer.Start(10, 0);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return timer.Expired(); }));
  // The check allows 1 ms of slack below the 10 ms due time.
  EXPECT_GE(MillisecondsSince(start), 9);
  EXPECT_FALSE(timer.Expired());  // the first true consumed the signal
  // Close answers true the first time and false once the timer is already closed.
  EXPECT_TRUE(timer.Close());
  EXPECT_FALSE(timer.Close());
}

TEST(OneShotTimerTest, ExpiredWaitsAtMostAMillisecond) {
  OneShotTimer timer;
  // Unit 1 makes this one second; Expired must answer false at once instead of waiting for the due
  // time.
  timer.Start(1, 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(timer.Expired());
  EXPECT_LT(MillisecondsSince(start), 500);
}

TEST(PumpWaitTest, DispatchesAMessagePostedDuringTheWait) {
  auto queue = platform::MessageQueue::OfCurrentThread();
  std::atomic<bool> waiting{false};
  std::atomic<bool> ranHere{false};
  const auto waiter = std::this_thread::get_id();
  // The first message runs inside the wait; only then does the other thread post the second.
  queue->Post([&] { waiting = true; });
  std::thread poster([&] {
    // If the first message never runs inside the wait, nothing more is posted and ranHere stays
    // false, so the test fails instead of hanging.
    if (!WaitFor([&] { return waiting.load(); })) return;
    queue->Post([&] { ranHere = std::this_thread::get_id() == waiter; });
  });
  auto start = std::chrono::steady_clock::now();
  // Unit 0 means milliseconds, so this pumps this thread's queue for 300 ms.
  PumpWait(300, 0);
  double elapsed = MillisecondsSince(start);
  poster.join();
  EXPECT_TRUE(ranHere);
  // Dispatching messages does not end the wait early: it still lasts the full 300 ms.
  EXPECT_GE(elapsed, 299);
  EXPECT_LT(elapsed, 3000);
}

TEST(PumpWaitTest, UnitsScaleTheWait) {
  auto start = std::chrono::steady_clock::now();
  PumpWait(6, 10);  // 6 units of 10 ms
  EXPECT_GE(MillisecondsSince(start), 59);
}

}  // namespace
}  // namespace brisklet::pool
