/*
 * Wires the maker's services into the tray program. The constructor may start the built-in server
 * and record its origin in the config. Attach then builds MakerChecks over the tray menu. The
 * routines AddTo installs forward to those checks and do nothing until Attach has run. QrStartHook
 * hands download windows a QR service fixed at the time it is made.
 */
#include "app/maker_wiring.h"

#include "app/start_program.h"
#include "app/tray_window.h"
#include "platform/ascii.h"
#include "platform/codepage.h"
#include "server/maker_server.h"
#include "services/announcement_file.h"

namespace brisklet::app {

MakerWiring::MakerWiring(AppState& state, platform::UiBackend& ui) : state_(state), ui_(ui) {
  if (!state_.config.WantsBuiltin()) return;
  server::MakerContent content;
  content.announcement = platform::Gbk("欢迎使用青梧AI多线程下载（内置服务）");
  content.version = std::string(services::kOwnVersion);
  content.supportContact = state_.config.supportContact;
  auto server = std::make_unique<server::MakerServer>(
      std::make_shared<server::MakerService>(std::move(content)));
  server::ListenOptions listen;  // 127.0.0.1, a free port, plain HTTP
  listen.threads = 4;            // one user: a few answering threads are plenty
  // If the server fails to start, it is destroyed here and builtinOrigin stays empty, so OriginOf
  // gives "" for "builtin" values.
  if (!server->Start(listen)) return;
  state_.config.builtinOrigin = server->Origin();
  // Held as a member, so the server keeps listening as long as this object lives.
  builtin_ = std::move(server);
}

MakerWiring::~MakerWiring() = default;

services::MakerSettings MakerWiring::MakerSettingsOf() const {
  const Config& c = state_.config;
  // The last field is true whenever maker reads "builtin", even if the server failed to start.
  return {c.OriginOf(c.maker), c.supportPage, c.mirrorPage, c.supportContact,
          platform::EqualsIgnoreAsciiCase(c.maker, Config::kBuiltin)};
}

services::QrService MakerWiring::QrServiceOf() const {
  const Config& c = state_.config;
  return {c.OriginOf(c.qrUpload), c.OriginOf(c.qrSite), c.qrKid};
}

void MakerWiring::AddTo(TrayRoutines& routines) {
  // Each routine captures this, so the MakerWiring must outlive the tray routines.
  routines.fetchAnnouncement = [this] {
    if (checks_) checks_->StartAnnouncement();
  };
  routines.checkVersion = [this] {
    if (checks_) checks_->CheckVersion();
  };
  routines.refreshTick = [this] {
    if (checks_) checks_->RefreshTick();
  };
}

void MakerWiring::Attach(TrayWindow& tray) {
  services::MakerChecks::Hooks hooks;
  hooks.stopRefreshTimer = [&tray] { tray.StopRefreshTimer(); };
  hooks.exitProgram = [] { ExitProgram(); };
  checks_ = std::make_unique<services::MakerChecks>(
      state_, services::MenuLines{tray.Menu(), tray_menu::kAnnouncement, tray_menu::kVersion}, ui_,
      MakerSettingsOf(), hooks);
}

DownloadStartHook MakerWiring::QrStartHook() const {
  // QrServiceOf runs once, here, so the hook keeps the origins as they stood when it was made.
  return [service = QrServiceOf()](platform::Window& window, const std::string& address) {
    services::ShowAddressQr(window, address, service);
  };
}

}  // namespace brisklet::app
