// The program: the tray program, `brisklet get`, `brisklet --version`.
#include <cstdio>
#include <string>
#include <string_view>

#include "app/config.h"
#include "app/start_program.h"
#include "frontend/get_command.h"
#include "platform/http/http_transfer.h"
#include "platform/qt/qt_backend.h"
#include "platform/ui/ui_backend.h"
#include "resources/tray_icon.h"

int main(int argc, char** argv) {
  // libcurl's global set-up must run once before any thread starts.
  brisklet::platform::http::GlobalInit();
  brisklet::app::ApplyNetworkConfig(brisklet::app::LoadConfig());
  std::string_view first = argc >= 2 ? argv[1] : "";
  if (first == "get") return brisklet::frontend::RunGetCommand(argc - 1, argv + 1);
  if (first == "--version") {
    std::puts("brisklet 1.8");
    return 0;
  }
  // The tray program runs on the desktop: the Qt backend, made on this thread, which becomes
  // the user-interface thread. Without a display it ends with a message, not Qt's abort.
  if (const std::string error = brisklet::platform::QtBackend::ChooseDisplay(); !error.empty()) {
    std::fprintf(stderr, "brisklet: %s\n", error.c_str());
    return 1;
  }
  brisklet::platform::QtBackend ui(brisklet::resources::TrayIconPng());
  brisklet::platform::InstallUiBackend(&ui);
  return brisklet::app::StartProgram(argc, argv);
}
