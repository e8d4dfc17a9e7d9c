#include "app/start_program.h"

#include <cstdlib>

#include "app/core/app_state.h"
#include "app/core/config.h"
#include "app/maker_wiring.h"
#include "app/tray_window.h"
#include "download/job_state.h"
#include "intake/parser_window.h"
#include "platform/paths.h"
#include "platform/ui/ui_backend.h"
#include "resources/tray_icon.h"
#include "services/online_count.h"
#include "services/search_shortcuts.h"

namespace brisklet::app {
namespace {

void ShutdownAtExit() { Shutdown(); }

services::SearchShortcut ShortcutAt(std::size_t position) {
  if (position == tray_menu::kMagnetSearch) return services::SearchShortcut::Magnet;
  if (position == tray_menu::kVideoParsing) return services::SearchShortcut::Video;
  return services::SearchShortcut::CloudSearch;
}

}  // namespace

int StartProgram(int, char**) {
  AppState& state = AppState::Instance();
  state.config = LoadConfig();
  std::atexit(ShutdownAtExit);
  // State of downloads nobody continued for a week goes (`brisklet get` does the same).
  download::SweepJobStates(download::DefaultStateFolder(),
                           download::PartsRoot(platform::CacheFolder()), download::kJobStateMaxAge);
  platform::UiBackend& ui = platform::CurrentUiBackend();
  // The built-in server (by default) and the announcement and version check.
  MakerWiring maker(state, ui);
  TrayRoutines routines;
  maker.AddTo(routines);
  // The parser window, the online count and the search shortcuts.
  services::OnlineCounter onlineCounter(state.config);
  platform::Menu* trayMenu = nullptr;
  routines.openParserWindow = [&state] { intake::OpenParserWindow(state); };
  routines.refreshOnlineCount = [&onlineCounter, &trayMenu] {
    if (trayMenu) services::RefreshOnlineCount(onlineCounter, *trayMenu, tray_menu::kOnlineCount);
  };
  routines.search = [&state, &ui](std::size_t position) {
    services::RunSearch(ShortcutAt(position), state.config, ui);
  };
  routines.searchAvailable = [&state](std::size_t position) {
    return !services::SearchAddress(ShortcutAt(position), state.config, "").empty();
  };
  TrayWindow tray(state, ui, std::move(routines), resources::TrayIconPng());
  trayMenu = &tray.Menu();
  maker.Attach(tray);
  state.onDownloadStart = maker.QrStartHook();
  tray.Load();
  if (!tray.TrayShown()) tray.RunStandIn();  // ends the program when it returns
  return ui.RunEventLoop();
}

}  // namespace brisklet::app
