#include "app/tray_window.h"

#include <thread>
#include <utility>
#include <vector>

#include "app/autostart.h"
#include "app/core/settings_file.h"
#include "app/core/settings_window.h"
#include "app/single_instance_guard.h"
#include "app/start_program.h"
#include "intake/clipboard_watcher.h"
#include "platform/codepage.h"

namespace brisklet::app {
namespace {

using platform::Gbk;

// Built once; ToggleDetection compares the live caption against this exact string.
const std::string& DetectionOnCaption() {
  static const std::string caption = Gbk("关闭检测剪辑版");
  return caption;
}

}  // namespace

std::vector<platform::MenuEntry> TrayWindow::MenuEntries() {
  // Every position that put does not fill keeps an empty caption with both flags true.
  std::vector<platform::MenuEntry> entries(30, platform::MenuEntry{"", true, true});
  auto put = [&](std::size_t position, const char* caption, bool enabled) {
    // Positions count from 1, so kExit (30) lands at index 29; a position above 30 would be out of
    // range.
    entries[position - 1] = platform::MenuEntry{Gbk(caption), false, enabled};
  };
  put(tray_menu::kMagnetSearch, "磁力搜索", true);
  put(tray_menu::kVideoParsing, "影视解析", true);
  put(tray_menu::kCloudSearch, "百度云搜索", true);
  // The information lines are disabled, so RunCommand ignores them even though their captions
  // change.
  put(tray_menu::kVersion, "版本判断", false);
  put(tray_menu::kSettings, "设置", true);
  put(tray_menu::kManualLink, "手动输入链接", true);
  put(tray_menu::kDetection, "关闭检测剪辑版", true);
  put(tray_menu::kEngine, "切换下载引擎-UI极速版", true);
  put(tray_menu::kOnlineCount, "当前在线人数", false);
  put(tray_menu::kAnnouncement, "公告通知", false);
  put(tray_menu::kExit, "退出", true);
  return entries;
}

std::string TrayWindow::EngineCaption(int engine) {
  // Engine 0 gets the first caption; any other value gets the second.
  return Gbk(engine == 0 ? "切换下载引擎【闪退切换】   -   UI极速版"
                         : "切换下载引擎【闪退切换】   -   UI兼容版");
}

TrayWindow::TrayWindow(AppState& state, platform::UiBackend& ui, TrayRoutines routines, Bytes icon)
    : state_(state),
      ui_(ui),
      routines_(std::move(routines)),
      icon_(std::move(icon)),
      menu_(MenuEntries()) {
  platform::WindowDef def;
  def.name = "TrayWindow";
  def.title = Gbk("青梧AI多线程下载");
  window_ = std::make_unique<platform::Window>(std::move(def));
  // Create runs when the window is created, which happens inside Load's LoadHidden call.
  window_->OnCreate([this](platform::Window&) { Create(); });
}

TrayWindow::~TrayWindow() {
  window_->Destroy();
  ui_.StopTimer(clipboardTimer_);
  ui_.StopTimer(refreshTimer_);
  ui_.StopTimer(onlineTimer_);
}

void TrayWindow::Load() {
  // The timers run from the moment the window is loaded, before its creation handler ends.
  SetClipboardPeriod(kClipboardMs);
  refreshTimer_ = ui_.StartTimer(kRefreshMs, [this] {
    if (routines_.refreshTick) routines_.refreshTick();
  });
  onlineTimer_ = ui_.StartTimer(kOnlineMs, [this] {
    if (routines_.refreshOnlineCount) routines_.refreshOnlineCount();
  });
  // This triggers Create.
  ui_.LoadHidden(*window_);
}

void TrayWindow::StopRefreshTimer() {
  ui_.StopTimer(refreshTimer_);
  // Zeroing the id makes RefreshTimerRunning report false.
  refreshTimer_ = 0;
}

void TrayWindow::Create() {
  SingleInstanceGuard(Gbk("青梧Brisklet"), false, std::nullopt, platform::MessageButtons::Ok,
                      false);
  // The announcement fetch returns at once; the version check comes last among the routines
  // because it may end the program.
  if (routines_.fetchAnnouncement) routines_.fetchAnnouncement();
  RegisterAutostart();
  if (routines_.refreshOnlineCount) routines_.refreshOnlineCount();
  if (routines_.checkVersion) routines_.checkVersion();
  // Without a tray host the program runs on, and says where it is (RunStandIn).
  trayShown_ = ui_.ShowTrayIcon(icon_, Gbk("青梧AI多线程下载"),
                                [this](platform::TrayEvent event) { OnTrayEvent(event); });
  // trayShown_ starts true; StartProgram reads it after Load to decide whether to run RunStandIn.
  if (!trayShown_)
    ui_.Notify({Gbk("青梧AI多线程下载"), Gbk("桌面没有系统托盘：程序在它的小窗口里。"), ""});
  // Replaces the default engine caption from MenuEntries with the stored engine choice.
  state_.engine = ReadEngineSetting();
  menu_.SetCaption(tray_menu::kEngine, EngineCaption(state_.engine));
  // With no searchAvailable routine, all three search entries stay enabled.
  if (routines_.searchAvailable)
    for (std::size_t entry :
         {tray_menu::kMagnetSearch, tray_menu::kVideoParsing, tray_menu::kCloudSearch})
      menu_.SetEnabled(entry, routines_.searchAvailable(entry));
  // The settings window shows threadCount: without this it would show 32 after a restart,
  // and saving would overwrite the stored count.
  state_.threadCount = StoredThreadCount();
}

void TrayWindow::OnTrayEvent(platform::TrayEvent event) {
  switch (event) {
    case platform::TrayEvent::LeftClick:
      if (routines_.openParserWindow) routines_.openParserWindow();
      break;
    case platform::TrayEvent::RightClick:
      // The chosen position goes through the same dispatch as every other command.
      RunCommand(ui_.PopupMenu(menu_));
      break;
    case platform::TrayEvent::DoubleClick:
      break;
  }
}

void TrayWindow::RunCommand(std::size_t position) {
  // Disabled search entries, the information lines and separators stop here.
  if (!menu_.Enabled(position)) return;
  switch (position) {
    case tray_menu::kMagnetSearch:
    case tray_menu::kVideoParsing:
    case tray_menu::kCloudSearch:
      if (routines_.search) routines_.search(position);
      break;
    case tray_menu::kSettings:
      OpenSettingsWindow(state_);
      break;
    case tray_menu::kManualLink:
      ManualLinkInput();
      break;
    case tray_menu::kDetection:
      ToggleDetection();
      break;
    case tray_menu::kEngine:
      SwitchEngine();
      break;
    case tray_menu::kExit:
      if (routines_.exitProgram)
        routines_.exitProgram();
      else
        ExitProgram();
      break;
    default:
      break;
  }
}

void TrayWindow::SetClipboardPeriod(int ms) {
  ui_.StopTimer(clipboardTimer_);
  clipboardTimer_ = 0;
  // Stopping first keeps at most one clipboard timer; each tick runs the clipboard watcher on the
  // shared state.
  if (ms > 0) clipboardTimer_ = ui_.StartTimer(ms, [this] { intake::ClipboardWatcher(state_); });
}

platform::WindowDef TrayWindow::StandInWindowDef() {
  platform::WindowDef def;
  def.name = "StandInWindow";
  def.title = Gbk("青梧AI多线程下载");
  def.width = 300;
  def.height = 150;
  // The control captions double as handles: RunStandIn's OnClick calls must use the same strings.
  def.controls = {
      {Gbk("标签"), platform::ControlKind::Label, 20, 16, 260, 40,
       Gbk("桌面没有系统托盘。关闭此窗口即退出程序。")},
      {Gbk("手动输入链接"), platform::ControlKind::Button, 20, 70, 120, 28, Gbk("手动输入链接")},
      {Gbk("设置"), platform::ControlKind::Button, 160, 70, 120, 28, Gbk("设置")},
      {Gbk("退出"), platform::ControlKind::Button, 90, 108, 120, 28, Gbk("退出")},
  };
  return def;
}

void TrayWindow::RunStandIn() {
  platform::Window window(StandInWindowDef());
  window.OnClick(Gbk("手动输入链接"), [this](platform::Window&) { ManualLinkInput(); });
  window.OnClick(Gbk("设置"), [this](platform::Window&) { OpenSettingsWindow(state_); });
  window.OnClick(Gbk("退出"), [](platform::Window& w) { w.Destroy(); });
  // Blocks until the window is destroyed, either by its exit button or by closing it. Both then
  // lead to the exit command below, which is enabled and so passes RunCommand's check.
  platform::OpenWindowModal(window);
  RunCommand(tray_menu::kExit);
}

void TrayWindow::ManualLinkInput() {
  // Watching pauses while the modal parser window is open. Clearing the clipboard afterwards stops
  // the restarted watcher from picking up the old text.
  SetClipboardPeriod(0);
  if (routines_.openParserWindow) routines_.openParserWindow();
  ui_.SetClipboardText("");
  SetClipboardPeriod(kClipboardMs);
}

// The caption is the record of the detection state.
void TrayWindow::ToggleDetection() {
  // The loaded caption already equals the on text, so the first toggle stops the timer and sets
  // the other caption; the next toggle restores the caption and the 1000 ms period.
  if (menu_.Caption(tray_menu::kDetection) != DetectionOnCaption()) {
    menu_.SetCaption(tray_menu::kDetection, DetectionOnCaption());
    SetClipboardPeriod(kClipboardMs);
  } else {
    SetClipboardPeriod(0);
    menu_.SetCaption(tray_menu::kDetection, Gbk("开启检测剪辑版"));
  }
}

void TrayWindow::SwitchEngine() {
  // Any nonzero engine becomes 0.
  state_.engine = state_.engine == 0 ? 1 : 0;
  menu_.SetCaption(tray_menu::kEngine, EngineCaption(state_.engine));
  // The engine is stored as a decimal string and read back by ReadEngineSetting in Create.
  WriteSetting(Gbk("下载器引擎"), std::to_string(state_.engine.load()));
}

}  // namespace brisklet::app
