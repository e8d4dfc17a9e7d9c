/*
 * Runs the maker-server announcement fetch and version check, both reading the server's file
 * through FetchFile and ReadAnnouncementFile. Menu captions and the shared announcement text
 * change only inside steps passed to OnUiThread, which runs them at once on the constructing
 * thread or posts them to its queue, guarded by the shared alive_ flag. StartThread counts
 * detached workers in running_, and the destructor waits for that count before clearing alive_.
 * CheckVersion lets one check run at a time through checking_.
 */
#include "services/maker_checks.h"

#include <chrono>
#include <utility>

#include "net/page_fetch.h"
#include "platform/codepage.h"
#include "pool/pump_wait.h"
#include "services/announcement_file.h"

namespace brisklet::services {
namespace {

using platform::Gbk;

}  // namespace

MakerChecks::MakerChecks(app::AppState& state, MenuLines lines, platform::UiBackend& ui,
                         MakerSettings settings, Hooks hooks)
    : state_(state),
      lines_(lines),
      ui_(ui),
      settings_(std::move(settings)),
      hooks_(std::move(hooks)),
      uiThread_(std::this_thread::get_id()),
      uiQueue_(platform::MessageQueue::OfCurrentThread()) {}

// Waits until every detached worker has returned, so none still uses this object; only then are
// steps still queued disabled.
MakerChecks::~MakerChecks() {
  while (running_->load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  *alive_ = false;
}

std::string MakerChecks::ConnectionMessage() const {
  return Gbk("您的主机与服务器连接异常，无法为您提供多线程解析服务。\r\n错误代码：0×00000001    "
             "请联系QQ：") +
         settings_.supportContact + Gbk("解决！\r\n点击添加QQ群");
}

std::string MakerChecks::UpdatePrompt(const std::string& announcement) {
  return Gbk("哇塞，发现新版本啦！  点击是打开官网直链，点否打开蓝奏云！\r\n\r\n公告内容：") +
         announcement;
}

std::string MakerChecks::FetchFile() const {
  return ToText(net::PageFetch(settings_.makerOrigin + "/AI.txt"));
}

void MakerChecks::OnUiThread(std::function<void()> step) {
  if (std::this_thread::get_id() == uiThread_)
    step();
  else
    uiQueue_->Post([alive = alive_, step = std::move(step)] {
      // The flag is read when the step is dispatched on the user-interface thread; once it is
      // false the step is dropped unrun.
      if (*alive) step();
    });
}

// Text and caption change together, on the user-interface thread.
void MakerChecks::ShowAnnouncement(std::string announcement) {
  OnUiThread([&state = state_, lines = lines_, announcement = std::move(announcement)]() mutable {
    lines.menu.SetCaption(lines.announcement, Gbk("公告通知：") + announcement);
    state.SetAnnouncementText(std::move(announcement));
  });
}

void MakerChecks::FetchAnnouncement() {
  if (settings_.makerOrigin.empty()) return;
  ShowAnnouncement(ReadAnnouncementFile(FetchFile()).announcement);
}

void MakerChecks::CheckVersion() {
  if (settings_.makerOrigin.empty()) return;
  // exchange returns the previous value, so a caller that finds true leaves while the first check
  // still runs; the flag is cleared only after CheckVersionOnce returns.
  if (checking_.exchange(true)) return;
  CheckVersionOnce();
  checking_ = false;
}

void MakerChecks::CheckVersionOnce() {
  if (settings_.ownServer) {
    ShowAnnouncement(ReadAnnouncementFile(FetchFile()).announcement);
    OnUiThread([lines = lines_, caption = Gbk("当前为最新版本：") + std::string(kOwnVersion)] {
      lines.menu.SetCaption(lines.version, caption);
    });
    return;
  }
  AnnouncementFields fields = ReadAnnouncementFile(FetchFile());
  ShowAnnouncement(fields.announcement);
  OnUiThread([lines = lines_, caption = Gbk("当前为最新版本：") + fields.version] {
    lines.menu.SetCaption(lines.version, caption);
  });
  std::string version = fields.version;
  // An empty version gets one retry after retryWaitMs (10000 ms by default); a second empty read
  // is taken as a lost connection.
  if (version.empty()) {
    pool::PumpWait(hooks_.retryWaitMs);
    version = ReadAnnouncementFile(FetchFile()).version;
    if (version.empty()) {
      // One message per process: the program is ending anyway.
      if (connectionShown_.exchange(true)) return;
      (void)ui_.MessageBox(ConnectionMessage(), Gbk("无法连接服务器"),
                           platform::MessageButtons::Ok);
      if (!settings_.supportPage.empty()) ui_.OpenUrl(settings_.supportPage);
      if (hooks_.exitProgram) hooks_.exitProgram();
      return;
    }
  }
  // Any byte difference counts as another version: a file saying "V1.9" or "v1.8" takes the update
  // path and then the exit hook.
  if (version == kOwnVersion) return;
  // The stop hook is captured by value so the timer stops on the user-interface thread, in the
  // same step as the caption change.
  OnUiThread([lines = lines_, caption = Gbk("最新版本：") + version + Gbk(" 【检测到有更新】"),
              stop = hooks_.stopRefreshTimer] {
    lines.menu.SetCaption(lines.version, caption);
    if (stop) stop();
  });
  // The announcement this check read: the shared text may already be a newer fetch's.
  const auto answer = ui_.MessageBox(UpdatePrompt(fields.announcement), Gbk("更新提示"),
                                     platform::MessageButtons::YesNo);
  if (answer == platform::MessageAnswer::Yes)
    ui_.OpenUrl(settings_.makerOrigin + "/Brisklet.exe");
  else if (!settings_.mirrorPage.empty())
    ui_.OpenUrl(settings_.mirrorPage);
  if (hooks_.exitProgram) hooks_.exitProgram();
}

void MakerChecks::StartThread(void (MakerChecks::*routine)()) {
  // Counted before the thread exists, so the destructor cannot see zero between the start and the
  // thread's first step; the thread keeps its own pointer to the counter.
  ++*running_;
  std::thread([this, routine, running = running_] {
    (this->*routine)();
    --*running;
  }).detach();
}

void MakerChecks::StartAnnouncement() {
  if (settings_.makerOrigin.empty()) return;
  StartThread(&MakerChecks::FetchAnnouncement);
}

void MakerChecks::RefreshTick() {
  if (settings_.makerOrigin.empty()) return;
  StartThread(&MakerChecks::FetchAnnouncement);
  // Skips starting a check thread while one runs; CheckVersion's own exchange still covers a check
  // that starts between this load and the new thread.
  if (!checking_.load()) StartThread(&MakerChecks::CheckVersion);
}

}  // namespace brisklet::services
