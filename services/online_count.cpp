#include "services/online_count.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "net/page_fetch.h"
#include "platform/codepage.h"
#include "platform/ui/message_queue.h"

namespace brisklet::services {

struct OnlineCounter::Shared {
  app::Config config;
  std::atomic<bool> inFlight{false};
  std::atomic<bool> alive{true};
};

std::string OnlineCountUrl(const app::Config& config) {
  if (config.maker.empty()) return {};
  return "https://" + config.maker + "/PHP/ZXRS.php";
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

bool OnlineCounter::InFlight() const { return shared_->inFlight; }

bool OnlineCounter::Refresh(std::function<void(const std::string&)> apply) {
  if (shared_->inFlight.exchange(true)) return false;
  auto queue = platform::MessageQueue::OfCurrentThread();
  std::thread([shared = shared_, queue, apply = std::move(apply)]() mutable {
    std::string count = FetchOnlineCount(shared->config);
    queue->Post([shared, apply = std::move(apply), count = std::move(count)] {
      shared->inFlight = false;
      if (shared->alive) apply(count);
    });
  }).detach();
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
