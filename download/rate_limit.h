#pragma once
// A speed limit: a token bucket of bytes per second that every connection of a job (or of
// every job, when shared) takes from before its bytes go on. A connection that would run ahead
// waits in Take, which holds back its reads and so, through TCP, the server's sending.
//
// Time is handed out in order: each Take reserves the time its bytes need after the bytes
// reserved before it, so connections share the rate fairly and the total over any span stays
// within one burst (a quarter second of the rate) of the limit. Thread-safe.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace brisklet::download {

class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // `bytesPerSecond` 0 or less: no limit.
  explicit RateLimit(std::int64_t bytesPerSecond = 0);

  // Any time, from any thread: the new rate holds for the bytes reserved from now on.
  void SetRate(std::int64_t bytesPerSecond);
  std::int64_t Rate() const;

  // Waits until `n` bytes may pass; false when `stop` rose first (checked every 20 ms).
  bool Take(std::int64_t n, const std::atomic<bool>* stop);

 private:
  // Read without the lock first: a job without a limit takes from it at every read of every
  // connection, and must not meet the others on a mutex there.
  std::atomic<std::int64_t> rate_{0};
  std::mutex lock_;
  Clock::time_point next_{};  // when the bytes reserved so far have had their time
};

}  // namespace brisklet::download
