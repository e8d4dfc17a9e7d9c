#include "download/rate_limit.h"

#include <algorithm>
#include <thread>

namespace brisklet::download {

namespace {

// Bytes may run this far ahead of the rate (a read comes in pieces of a few KiB); idle time earns
// no more credit than this, so a pause does not let a flood through after it.
constexpr auto kBurst = std::chrono::milliseconds(250);
constexpr auto kPoll = std::chrono::milliseconds(20);

}  // namespace

RateLimit::RateLimit(std::int64_t bytesPerSecond) { SetRate(bytesPerSecond); }

void RateLimit::SetRate(std::int64_t bytesPerSecond) {
  rate_ = std::max<std::int64_t>(bytesPerSecond, 0);
}

std::int64_t RateLimit::Rate() const { return rate_; }

bool RateLimit::Take(std::int64_t n, const std::atomic<bool>* stop) {
  if (rate_ <= 0 || n <= 0) return true;
  Clock::time_point due;
  {
    std::lock_guard guard(lock_);
    const std::int64_t rate = rate_;
    if (rate <= 0) return true;  // lifted meanwhile
    const Clock::time_point now = Clock::now();
    next_ = std::max(next_, now);
    next_ += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(n) / static_cast<double>(rate)));
    // The bytes may go once their own time is within one burst of now.
    due = next_ - kBurst;
  }
  for (Clock::time_point now = Clock::now(); now < due; now = Clock::now()) {
    if (stop && *stop) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(due - now, kPoll));
  }
  return !(stop && *stop);
}

}  // namespace brisklet::download
