#pragma once
// AppState: the one process-wide state record. Texts are GBK byte strings.
//
// Threads: the user-interface thread writes the shell's fields. A download job holds its own
// state; what it takes from here (the address, the thread count, the pool) is handed to it
// when its window opens. announcementText is written by two threads at once on a refresh
// tick, so it is only reached through its guarded accessors.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "app/core/config.h"
#include "pool/worker_pool.h"

namespace brisklet::platform {
class Window;
}

namespace brisklet::app {

struct AppState {
  std::string linkText;
  std::string downloadAddress;
  std::atomic<std::int32_t> engine{0};
  std::atomic<std::int32_t> threadCount{0};  // 0 = not set: readers use 32
  pool::WorkerPool workerPool;               // engine 0's segment tasks, shared by its jobs

  // brisklet.conf as read at start-up: the outside servers and the link patterns.
  Config config;

  // Set at start-up, before the tray window loads: what a download window does when its start
  // button is pressed (the QR code of the address). Empty: nothing.
  std::function<void(platform::Window&, const std::string& address)> onDownloadStart;

  // User-interface thread only. True while HandOffAddress has a download window open, so
  // that clipboard ticks leave the clipboard alone until it closes (one download window at a
  // time, as the modal window makes it).
  bool handOffOpen = false;

  // User-interface thread only. True while a share resolver waits for its parse service (the
  // thread keeps dispatching meanwhile), so that clipboard ticks do not ask again at once.
  bool resolving = false;

  // User-interface thread only. The share link on the clipboard that its resolver could not
  // resolve, and when the clipboard watcher may ask about it again (intake/dispatch_link.h).
  struct ShareRetry {
    std::string text;
    std::chrono::steady_clock::time_point notBefore{};
    std::chrono::milliseconds delay{0};
  } shareRetry;

  std::string AnnouncementText() const;
  void SetAnnouncementText(std::string text);

  static AppState& Instance();

 private:
  mutable std::mutex announcementMutex_;
  std::string announcementText_;
};

}  // namespace brisklet::app
