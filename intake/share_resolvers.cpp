#include "intake/share_resolvers.h"

#include <atomic>
#include <functional>
#include <thread>

#include "download/pump_until.h"
#include "intake/hand_off_address.h"

namespace brisklet::intake {
namespace {

// Runs `fetch` on a thread of its own while the calling thread dispatches its messages, and
// gives its result once it has ended.
std::string FetchWhilePumping(std::function<std::string()> fetch) {
  std::string result;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result = fetch();
    done = true;
  });
  while (!download::PumpUntil([&] { return done.load(); }, 1000)) {
  }
  worker.join();
  return result;
}

bool ResolveWith(app::AppState& state, std::string (*fetch)(const app::Config&, std::string_view)) {
  // Copies: the worker must not read state the user-interface thread may write meanwhile.
  app::Config config = state.config;
  std::string input = state.linkText;
  bool wasResolving = state.resolving;
  state.resolving = true;
  std::string address = FetchWhilePumping([&] { return fetch(config, input); });
  state.resolving = wasResolving;
  if (address.empty()) return false;
  HandOffAddress(state, address);
  return true;
}

}  // namespace

bool ResolveBaiduShare(app::AppState& state) { return ResolveWith(state, FetchBaiduAddress); }
bool ResolveLanzouShare(app::AppState& state) { return ResolveWith(state, FetchLanzouAddress); }
bool ResolveTianyiShare(app::AppState& state) { return ResolveWith(state, FetchTianyiAddress); }

}  // namespace brisklet::intake
