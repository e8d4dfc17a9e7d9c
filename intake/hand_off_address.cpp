#include "intake/hand_off_address.h"

#include <memory>

#include "app/settings_file.h"
#include "app/settings_window.h"
#include "download/completion_clip.h"
#include "download/download_windows.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/ui/ui_backend.h"

namespace brisklet::intake {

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
  std::unique_ptr<platform::Window> window =
      download::MakeDownloadWindow(engine, std::move(job), std::move(services));
  bool wasOpen = state.handOffOpen;
  state.handOffOpen = true;
  platform::OpenWindowModal(*window);
  state.handOffOpen = wasOpen;
}

}  // namespace brisklet::intake
