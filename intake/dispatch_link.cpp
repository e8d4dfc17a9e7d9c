#include "intake/dispatch_link.h"

#include <algorithm>

#include "intake/hand_off_address.h"
#include "intake/share_resolvers.h"
#include "text/text_search.h"

namespace brisklet::intake {
namespace {

const std::vector<std::string>& ExtensionsBeforeHosts() {
  static const std::vector<std::string> extensions = {".exe", ".rar", ".zip", ".7z", ".png"};
  return extensions;
}

}  // namespace

bool ContainsIgnoringCase(std::string_view text, std::string_view pattern) {
  // An unset pattern in brisklet.conf must not catch every text.
  return !pattern.empty() && text::ContainsIgnoreCase(text, pattern);
}

std::vector<LinkPattern> ClipboardPatterns(const app::Config& config) {
  std::vector<LinkPattern> table = {{config.baiduPattern, Route::BaiduShare}};
  for (const auto& extension : ExtensionsBeforeHosts())
    table.push_back({extension, Route::DirectLink});
  table.push_back({config.lanzouPattern, Route::LanzouShare});
  table.push_back({config.tianyiPattern, Route::TianyiShare});
  table.push_back({".mp4", Route::DirectLink});
  return table;
}

std::vector<LinkPattern> ParserPatterns(const app::Config& config) {
  std::vector<LinkPattern> table = {{config.baiduPattern, Route::BaiduShare}};
  for (const auto& extension : ExtensionsBeforeHosts())
    table.push_back({extension, Route::DirectLink});
  table.push_back({".mp4", Route::DirectLink});
  table.push_back({config.lanzouPattern, Route::LanzouShare});
  table.push_back({config.tianyiPattern, Route::TianyiShare});
  return table;
}

Route Classify(std::string_view text, const std::vector<LinkPattern>& patterns) {
  for (const auto& pattern : patterns)
    if (ContainsIgnoringCase(text, pattern.text)) return pattern.route;
  return Route::None;
}

std::chrono::milliseconds NextShareRetryDelay(std::chrono::milliseconds previous) {
  using namespace std::chrono_literals;
  if (previous <= 0ms) return 2s;
  return std::min<std::chrono::milliseconds>(previous * 2, 5min);
}

void DispatchLink(app::AppState& state) {
  using Clock = std::chrono::steady_clock;
  auto& retry = state.shareRetry;
  if (retry.text != state.linkText) retry = {};

  Route route = Classify(state.linkText, ClipboardPatterns(state.config));
  if (route == Route::None) return;
  if (route == Route::DirectLink) {
    AcceptDirectLink(state);
    return;
  }
  if (!retry.text.empty() && Clock::now() < retry.notBefore) return;

  const std::string text = state.linkText;
  bool resolved = false;
  if (route == Route::BaiduShare) resolved = ResolveBaiduShare(state);
  if (route == Route::LanzouShare) resolved = ResolveLanzouShare(state);
  if (route == Route::TianyiShare) resolved = ResolveTianyiShare(state);
  if (resolved) {
    state.shareRetry = {};
    return;
  }
  auto delay = NextShareRetryDelay(retry.text == text ? retry.delay : std::chrono::milliseconds(0));
  state.shareRetry = {text, Clock::now() + delay, delay};
}

}  // namespace brisklet::intake
