/*
 * Routes the clipboard's text by the link table and throttles share links whose resolver failed.
 * state.shareRetry keeps the failed text, the earliest next attempt and the last delay, and any
 * different text clears it first.
 */
#include "intake/dispatch_link.h"

#include <algorithm>

#include "intake/hand_off_address.h"
#include "intake/share_resolvers.h"

namespace brisklet::intake {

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
  // The previous delay counts only when the failure is for the same text. 0 gives 2 s, then 4, 8
  // and so on up to 256 s, and the next doubling to 512 s is capped at 300 s.
  auto delay = NextShareRetryDelay(retry.text == text ? retry.delay : std::chrono::milliseconds(0));
  state.shareRetry = {text, Clock::now() + delay, delay};
}

}  // namespace brisklet::intake
