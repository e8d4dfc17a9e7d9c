#include "app/start_program.h"

#include <cstdlib>

#include "app/app_state.h"
#include "app/config.h"
#include "app/maker_services.h"
#include "app/tray_window.h"
#include "platform/ui/ui_backend.h"
#include "resources/tray_icon.h"

namespace brisklet::app {
namespace {

void ShutdownAtExit() { Shutdown(); }

}  // namespace

int StartProgram(int, char**) {
  AppState& state = AppState::Instance();
  state.config = LoadConfig();
  std::atexit(ShutdownAtExit);
  platform::UiBackend& ui = platform::CurrentUiBackend();
  // The built-in server (by default) and the announcement and version check.
  MakerServices maker(state, ui);
  TrayRoutines routines;
  maker.AddTo(routines);
  TrayWindow tray(state, ui, std::move(routines), resources::TrayIconPng());
  maker.Attach(tray);
  tray.Load();
  return ui.RunEventLoop();
}

}  // namespace brisklet::app
