#pragma once
// The tray program's wiring of the maker's services: the built-in server (when brisklet.conf leaves
// maker, qr_upload or qr_site at "builtin"), the announcement and version check wired into the
// tray window, and the QR-code start hook of the download windows.
//
// The built-in server listens on 127.0.0.1 and a port the kernel picks, over plain HTTP: it is
// reached only from this process over loopback, so there is no certificate to check. Hosts
// named in brisklet.conf are reached over HTTPS with certificate checks as everywhere.
#include <functional>
#include <memory>
#include <string>

#include "app/core/app_state.h"
#include "platform/ui/ui_backend.h"
#include "platform/ui/window.h"
#include "services/address_qr.h"
#include "services/maker_checks.h"

namespace brisklet::server {
class MakerServer;
}

namespace brisklet::app {

class TrayWindow;
struct TrayRoutines;

// What a download window runs when its start button is pressed, given by whoever opens it.
using DownloadStartHook = std::function<void(platform::Window& window, const std::string& address)>;

class MakerWiring {
 public:
  // Starts the built-in server when the configuration asks for it and records its origin in
  // state.config.builtinOrigin. A server that cannot start leaves the origin empty: those
  // services then count as not configured.
  MakerWiring(AppState& state, platform::UiBackend& ui);
  ~MakerWiring();
  MakerWiring(const MakerWiring&) = delete;
  MakerWiring& operator=(const MakerWiring&) = delete;

  // The start-up and refresh routines: announcement, version check, refresh tick.
  void AddTo(TrayRoutines& routines);
  // Binds the checks to the tray's menu lines and refresh timer; before tray.Load().
  void Attach(TrayWindow& tray);

  // The download windows' start hook: the QR code of the address in 图片框EX2.
  DownloadStartHook QrStartHook() const;

  services::MakerSettings MakerSettingsOf() const;
  services::QrService QrServiceOf() const;

 private:
  AppState& state_;
  platform::UiBackend& ui_;
  std::unique_ptr<server::MakerServer> builtin_;
  std::unique_ptr<services::MakerChecks> checks_;
};

}  // namespace brisklet::app
