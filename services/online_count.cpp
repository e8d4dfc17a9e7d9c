#include "services/online_count.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "net/page_fetch.h"
#include "platform/codepage.h"
#include "platform/ui/message_queue.h"

namespace brisklet::services {

struct OnlineCounter::Shared {
  app::Config config;
  std::atomic<bool> alive{true};
};

namespace {

// The one count fetch of the process and the refreshes waiting for its answer.
struct Waiter {
  std::shared_ptr<OnlineCounter::Shared> counter;
  std::shared_ptr<platform::MessageQueue> queue;
  std::function<void(const std::string&)> apply;
};

// The process's one count fetch: a thread of its own, started on first use and kept for the
// life of the process (a thread ending while the process ends would leave the TLS library's
// per-thread state half freed), and the refreshes waiting for the answer.
struct Flight {
  std::mutex mutex;
  std::condition_variable wake;
  bool started = false;
  bool inFlight = false;  // a fetch is asked for or running
  bool asked = false;     // the thread is yet to take it
  app::Config config;     // of the refresh that asked
  std::vector<Waiter> waiters;

  void Run() {
    for (;;) {
      app::Config asking;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return asked; });
        asked = false;
        asking = config;
      }
      std::string count = FetchOnlineCount(asking);
      std::vector<Waiter> answered;
      {
        std::lock_guard lock(mutex);
        answered.swap(waiters);
        inFlight = false;
      }
      for (auto& w : answered) {
        w.queue->Post([counter = w.counter, apply = std::move(w.apply), count] {
          if (counter->alive) apply(count);
        });
      }
    }
  }
};

Flight& TheFlight() {
  static auto* flight = new Flight();  // never destroyed: its thread runs to the end
  return *flight;
}

}  // namespace

std::string OnlineCountUrl(const app::Config& config) {
  std::string origin = config.OriginOf(config.maker);
  if (origin.empty()) return {};
  return origin + "/PHP/ZXRS.php";
}

std::string FetchOnlineCount(const app::Config& config) {
  std::string url = OnlineCountUrl(config);
  if (url.empty()) return {};
  net::PageFetchArgs args{.url = url};
  Bytes body = net::PageFetch(args);
  // An error page is no count.
  if (args.statusOut < 200 || args.statusOut > 299) return {};
  return ToText(body);
}

std::string OnlineMenuCaption(std::string_view count) {
  return platform::Gbk("当前在线人数： [ ") + std::string(count) + " ] ";
}

std::string ParserTitleCaption(std::string_view count) {
  return platform::Gbk("文件解析器 —— 当前在线人数： [ ") + std::string(count) + " ] ";
}

OnlineCounter::OnlineCounter(app::Config config) : shared_(std::make_shared<Shared>()) {
  shared_->config = std::move(config);
}

OnlineCounter::~OnlineCounter() { shared_->alive = false; }

bool OnlineCounter::InFlight() {
  Flight& flight = TheFlight();
  std::lock_guard lock(flight.mutex);
  return flight.inFlight;
}

bool OnlineCounter::Refresh(std::function<void(const std::string&)> apply) {
  Flight& flight = TheFlight();
  std::lock_guard lock(flight.mutex);
  flight.waiters.push_back({shared_, platform::MessageQueue::OfCurrentThread(), std::move(apply)});
  if (flight.inFlight) return false;
  flight.inFlight = true;
  flight.asked = true;
  flight.config = shared_->config;
  if (!flight.started) {
    flight.started = true;
    std::thread([&flight] { flight.Run(); }).detach();
  }
  flight.wake.notify_one();
  return true;
}

void RefreshOnlineCount(OnlineCounter& counter, platform::Menu& menu, std::size_t position) {
  counter.Refresh([&menu, position](const std::string& count) {
    menu.SetCaption(position, OnlineMenuCaption(count));
  });
}

void RefreshParserTitle(OnlineCounter& counter, platform::Window& window) {
  counter.Refresh([&window](const std::string& count) {
    window.SetText(platform::Gbk("透明标签1"), ParserTitleCaption(count));
  });
}

}  // namespace brisklet::services
