// The connection limit of a job, without a network: the gate's rule and Retry-After values.
#include "download/connection_gate.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "download/retry_after.h"

namespace brisklet::download {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(RetryAfter, ReadsDeltaSecondsAndTheThreeDateForms) {
  // 1994-11-06 08:49:07 UTC: 30 s before the dates below.
  const auto now = std::chrono::sys_days(std::chrono::year(1994) / 11 / 6) + 8h + 49min + 7s;
  struct Case {
    std::string value;
    std::optional<milliseconds> delay;
  } cases[] = {
      {"120", 120s},
      {" 0 ", 0s},
      {"007", 7s},
      {"99999999999999999999", 24h},  // held to a day, no overflow
      {"Sun, 06 Nov 1994 08:49:37 GMT", 30s},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 30s},
      {"Sun Nov  6 08:49:37 1994", 30s},
      {"Sun, 06 Nov 1994 08:48:00 GMT", 0s},  // already past
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0s},
      {"Sun Nov  6 08:49:37 3994", 24h},  // past what the clock's nanoseconds hold
      {"Sun, 06 Nov 0001 08:49:37 GMT", 0s},
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Tue, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:49:37 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(RetryAfterDelay(c.value, now), c.delay) << c.value;
}

ConnectionGate::Timing Quick() {
  ConnectionGate::Timing t;
  t.probeAfter = 100ms;
  t.retryAfterCap = 300ms;
  t.poll = 5ms;
  return t;
}

// A refusal while another connection delivers lowers the limit to the connections open and not
// refused, and does not count; a refusal with nobody served, or any other status, counts.
TEST(ConnectionGate, RefusalsWhileOthersDeliverLowerTheLimit) {
  const std::atomic<bool> go{false};
  ConnectionGate gate(8, Quick());
  ConnectionGate::Pass a = gate.Enter(go), b = gate.Enter(go), c = gate.Enter(go),
                       d = gate.Enter(go);
  ASSERT_TRUE(a && b && c && d);
  a.Delivering();
  EXPECT_FALSE(gate.Refused(b, 404, "", go));  // no refusal: the retry rule decides
  EXPECT_EQ(gate.Limit(), 8);
  EXPECT_TRUE(gate.Refused(d, 503, "", go));
  EXPECT_EQ(gate.Limit(), 2);  // a and c
  EXPECT_TRUE(gate.Refused(c, 429, "", go));
  EXPECT_EQ(gate.Limit(), 1);
  EXPECT_EQ(gate.InFlight(), 1);
  a = {};  // leaves
  ConnectionGate::Pass e = gate.Enter(go);
  EXPECT_FALSE(gate.Refused(e, 503, "", go));  // nobody else is served: an ordinary failure
  EXPECT_EQ(gate.InFlight(), 0);
}

// A refusal waits for the verdict on the others still waiting for their first byte: served
// (the refusal is excused) or all gone without a byte (it counts).
TEST(ConnectionGate, ARefusalWaitsToSeeWhetherOthersAreServed) {
  const std::atomic<bool> go{false};
  for (bool served : {true, false}) {
    ConnectionGate gate(4, Quick());
    ConnectionGate::Pass a = gate.Enter(go), b = gate.Enter(go);
    auto verdict = std::async(std::launch::async, [&] { return gate.Refused(b, 503, "", go); });
    EXPECT_EQ(verdict.wait_for(50ms), std::future_status::timeout);
    if (served)
      a.Delivering();
    else
      a = {};
    ASSERT_EQ(verdict.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(verdict.get(), served);
  }
}

// At the limit, Enter waits until a slot frees; after a quiet spell it tries one more
// connection; a stop ends the wait at once.
TEST(ConnectionGate, EnterWaitsForASlotProbesAndStops) {
  const std::atomic<bool> go{false};
  ConnectionGate::Timing slow = Quick();
  slow.probeAfter = 10s;
  ConnectionGate gate(4, slow);
  ConnectionGate::Pass a = gate.Enter(go), b = gate.Enter(go);
  a.Delivering();
  ASSERT_TRUE(gate.Refused(b, 503, "", go));
  ASSERT_EQ(gate.Limit(), 1);
  auto next = std::async(std::launch::async, [&] { return gate.Enter(go); });
  EXPECT_EQ(next.wait_for(60ms), std::future_status::timeout);
  a = {};
  ASSERT_EQ(next.wait_for(2s), std::future_status::ready);
  ConnectionGate::Pass c = next.get();
  EXPECT_TRUE(c);

  std::atomic<bool> stop{false};
  auto stopped = std::async(std::launch::async, [&] { return gate.Enter(stop); });
  EXPECT_EQ(stopped.wait_for(60ms), std::future_status::timeout);
  stop = true;
  ASSERT_EQ(stopped.wait_for(200ms), std::future_status::ready);
  EXPECT_FALSE(stopped.get());

  ConnectionGate probing(4, Quick());
  ConnectionGate::Pass p = probing.Enter(go), q = probing.Enter(go);
  p.Delivering();
  ASSERT_TRUE(probing.Refused(q, 503, "", go));
  const auto before = std::chrono::steady_clock::now();
  ConnectionGate::Pass extra = probing.Enter(go);  // p still open: only a probe lets it in
  EXPECT_GE(std::chrono::steady_clock::now() - before, 90ms);
  EXPECT_EQ(probing.Limit(), 2);
}

// Retry-After holds every new connection, up to the cap, even with slots free.
TEST(ConnectionGate, RetryAfterHoldsNewConnectionsUpToTheCap) {
  const std::atomic<bool> go{false};
  ConnectionGate gate(4, Quick());
  ConnectionGate::Pass a = gate.Enter(go), b = gate.Enter(go);
  a.Delivering();
  ASSERT_TRUE(gate.Refused(b, 429, "3600", go));
  a = {};
  const auto before = std::chrono::steady_clock::now();
  ConnectionGate::Pass c = gate.Enter(go);
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, 290ms);
  EXPECT_LT(waited, 3s);
}

}  // namespace
}  // namespace brisklet::download
