#pragma once
// The number of users online: the body of GET /PHP/ZXRS.php on the maker's server, shown
// unchanged (not parsed as a number) in the tray menu and in the parser window's title.
//
// The fetch runs on a thread of its own, never on the user-interface thread (a slow server
// would freeze the tray and every window for the length of each fetch); the caption is set on
// the thread that asked, through its message queue, once the answer is in. The process has at
// most one count fetch in flight: a refresh while one runs (the tray's and the parser window's
// timers both tick) waits for that fetch's answer instead of starting another.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/core/config.h"
#include "platform/ui/menu.h"
#include "platform/ui/window.h"

namespace brisklet::services {

// "https://" + maker + "/PHP/ZXRS.php"; empty when the maker's server is not configured.
std::string OnlineCountUrl(const app::Config& config);
// The body as a GBK text; empty when the request fails, the status is not 2xx or the server is
// not configured (then nothing is asked). Blocks; any thread.
std::string FetchOnlineCount(const app::Config& config);

// "当前在线人数： [ " + count + " ] "
std::string OnlineMenuCaption(std::string_view count);
// "文件解析器 —— 当前在线人数： [ " + count + " ] "
std::string ParserTitleCaption(std::string_view count);

class OnlineCounter {
 public:
  explicit OnlineCounter(app::Config config);
  // A fetch still in flight ends on its own; its result is dropped.
  ~OnlineCounter();
  OnlineCounter(const OnlineCounter&) = delete;
  OnlineCounter& operator=(const OnlineCounter&) = delete;

  // Starts a fetch with this counter's configuration, or joins the one in flight (then false).
  // `apply` runs with the count (empty on failure) on the calling thread, when it next
  // dispatches its messages after the fetch, unless the counter has ended by then.
  bool Refresh(std::function<void(const std::string& count)> apply);
  // Whether a count fetch of the process is asked for or running.
  static bool InFlight();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The tray menu's line: the entry at `position` gets OnlineMenuCaption(count).
void RefreshOnlineCount(OnlineCounter& counter, platform::Menu& menu, std::size_t position);
// The parser window's title label 透明标签1 gets ParserTitleCaption(count). The window must
// outlive the counter.
void RefreshParserTitle(OnlineCounter& counter, platform::Window& window);

}  // namespace brisklet::services
