#pragma once
// Destroys a window after a time limit from another thread, so that a modal loop that never
// ends fails its test instead of hanging it. Header-only: tests of the window layers use it
// without linking the test server.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/ui/window.h"

namespace brisklet::test {

class Watchdog {
 public:
  Watchdog(platform::Window& window, std::chrono::milliseconds limit)
      : thread_([this, &window, limit] {
          auto end = std::chrono::steady_clock::now() + limit;
          while (!stop_ && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          if (!stop_) {
            fired_ = true;
            window.Destroy();
          }
        }) {}
  ~Watchdog() {
    stop_ = true;
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  bool Fired() const { return fired_; }

 private:
  std::atomic<bool> stop_{false}, fired_{false};
  std::thread thread_;
};

}  // namespace brisklet::test
