#include "intake/hand_off_address.h"

#include <memory>

#include "app/core/settings_file.h"
#include "app/core/settings_window.h"
#include "download/completion_clip.h"
#include "download/windows/download_windows.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/ui/ui_backend.h"

namespace brisklet::intake {
namespace {

// Tells the desktop how a download ended: finished (with the folder to open) or failed.
// A stop by the user is not news. Called on the job's thread; Notify returns at once.
class FinishNotifier final : public download::JobObserver {
 public:
  FinishNotifier(platform::UiBackend& ui, std::string saveFolder, std::string url)
      : ui_(ui), saveFolder_(std::move(saveFolder)), name_(std::move(url)) {}

  void OnProbed(std::int64_t, const std::string& name) override {
    name_ = platform::Utf8ToGbk(name);  // shown only: "?" for what GBK cannot hold
  }

  void OnFinished(const download::JobResult& result) override {
    switch (result.outcome) {
      case download::Outcome::Complete:
        ui_.Notify({platform::Gbk("下载完成"), name_, saveFolder_});
        break;
      case download::Outcome::Failed:
      case download::Outcome::NoFileData:
        ui_.Notify({platform::Gbk("下载失败"), name_, saveFolder_});
        break;
      case download::Outcome::Stopped:
        break;
    }
  }

 private:
  platform::UiBackend& ui_;
  const std::string saveFolder_;  // the file system's bytes
  std::string name_;              // the address until the probe names the file
};

}  // namespace

void AcceptDirectLink(app::AppState& state) { HandOffAddress(state, state.linkText); }

void HandOffAddress(app::AppState& state, const std::string& address) {
  // Emptied first, so the next tick does not take the same text again.
  platform::CurrentUiBackend().SetClipboardText("");
  app::WriteSetting(platform::Gbk("下载地址"), address);
  state.downloadAddress = address;
  OpenDownloadWindow(state);
}

void OpenDownloadWindow(app::AppState& state) {
  if (state.engine != 0 && state.engine != 1) return;
  const auto engine = static_cast<download::Engine>(state.engine.load());
  download::JobSettings job;
  job.url = state.downloadAddress;
  job.saveFolder = platform::DesktopFolder();
  job.cacheFolder = platform::CacheFolder();
  download::WindowServices services;
  services.pool = &state.workerPool;
  services.readThreadCount = [] { return app::ReadThreadCountSetting(); };
  services.openSettings = [&state] { app::OpenSettingsWindow(state); };
  platform::UiBackend& ui = platform::CurrentUiBackend();
  services.playCompletionSound = [&ui] { ui.PlayWave(download::CompletionClip()); };
  services.onStart = state.onDownloadStart;
  services.observers.push_back(std::make_shared<FinishNotifier>(ui, job.saveFolder, job.url));
  std::unique_ptr<platform::Window> window =
      download::MakeDownloadWindow(engine, std::move(job), std::move(services));
  bool wasOpen = state.handOffOpen;
  state.handOffOpen = true;
  platform::OpenWindowModal(*window);
  state.handOffOpen = wasOpen;
}

}  // namespace brisklet::intake
