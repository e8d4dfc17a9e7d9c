#include "intake/share_resolvers.h"

#include <atomic>
#include <functional>
#include <thread>

#include "download/pump_until.h"
#include "intake/hand_off_address.h"
#include "intake/share_answer.h"
#include "net/page_fetch.h"
#include "platform/bytes.h"

namespace brisklet::intake {
namespace {

std::string ServiceUrl(std::string_view scheme, const std::string& host, std::string_view path,
                       std::string_view input) {
  if (host.empty()) return {};
  std::string url(scheme);
  url += host;
  url += path;
  url += input;
  return url;
}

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

std::string BaiduRequestUrl(const app::Config& config, std::string_view query) {
  return ServiceUrl("http://", config.baiduParse, "/?", query);
}

std::string LanzouRequestUrl(const app::Config& config, std::string_view link) {
  return ServiceUrl("https://", config.lanzouApi, "/api/lanzou?url=", link);
}

std::string TianyiRequestUrl(const app::Config& config, std::string_view link) {
  return ServiceUrl("https://", config.tianyiApi, "/189/api.php?url=", link);
}

std::string FetchBaiduAddress(const app::Config& config, std::string_view query) {
  std::string url = BaiduRequestUrl(config, query);
  if (url.empty()) return {};
  return CutBaiduAddress(ToText(net::PageFetch(url)));
}

std::string FetchLanzouAddress(const app::Config& config, std::string_view link) {
  std::string url = LanzouRequestUrl(config, link);
  if (url.empty()) return {};
  return CutLanzouAddress(net::ApiPageFetch(url));
}

std::string FetchTianyiAddress(const app::Config& config, std::string_view link) {
  std::string url = TianyiRequestUrl(config, link);
  if (url.empty()) return {};
  return CutTianyiAddress(ToText(net::PageFetch(url)));
}

bool ResolveBaiduShare(app::AppState& state) { return ResolveWith(state, FetchBaiduAddress); }
bool ResolveLanzouShare(app::AppState& state) { return ResolveWith(state, FetchLanzouAddress); }
bool ResolveTianyiShare(app::AppState& state) { return ResolveWith(state, FetchTianyiAddress); }

}  // namespace brisklet::intake
