// The speed limit's bucket: connections taking from it together never run ahead of the rate by
// more than its burst, a stop ends a wait at once, and no limit means no wait.
#include "download/rate_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace brisklet::download {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(RateLimitTest, ConnectionsTogetherKeepToTheRate) {
  RateLimit limit(2 << 20);  // 2 MiB/s
  const auto start = Clock::now();
  std::vector<std::thread> connections;
  for (int c = 0; c < 4; ++c)
    connections.emplace_back([&] {
      for (int i = 0; i < 32; ++i) ASSERT_TRUE(limit.Take(16 << 10, nullptr));  // 512 KiB each
    });
  for (std::thread& t : connections) t.join();
  // 2 MiB at 2 MiB/s, less the quarter second of burst.
  EXPECT_GE(Clock::now() - start, milliseconds(700));
}

TEST(RateLimitTest, AStopEndsTheWaitAndNoLimitNeverWaits) {
  RateLimit limit(1024);
  std::atomic<bool> stop{false};
  ASSERT_TRUE(limit.Take(256, &stop));  // within the burst
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(50));
    stop = true;
  });
  const auto start = Clock::now();
  EXPECT_FALSE(limit.Take(1 << 20, &stop));  // would be 17 minutes
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  stopper.join();

  RateLimit none(0);
  const auto quick = Clock::now();
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(none.Take(1 << 20, nullptr));
  EXPECT_LT(Clock::now() - quick, std::chrono::seconds(5));
  none.SetRate(1 << 20);
  EXPECT_EQ(none.Rate(), 1 << 20);
}

}  // namespace
}  // namespace brisklet::download
