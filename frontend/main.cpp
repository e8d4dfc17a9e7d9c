// The program: the tray program, and the terminal commands of program_command.h.
#include <cstdio>
#include <string>

#include "app/core/config.h"
#include "app/start_program.h"
#include "frontend/program_command.h"
#include "platform/http/http_transfer.h"
#include "platform/qt/qt_backend.h"
#include "platform/ui/ui_backend.h"
#include "resources/tray_icon.h"

int main(int argc, char** argv) {
  // libcurl's global set-up must run once before any thread starts.
  brisklet::platform::http::GlobalInit();
  brisklet::app::ReportConfigProblems();
  brisklet::app::ApplyNetworkConfig(brisklet::app::LoadConfig());
  if (const auto status = brisklet::frontend::RunProgramCommand(argc, argv)) return *status;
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
