#pragma once
// The three share resolvers. Each sends its input to its parse service (the host comes from
// brisklet.conf), cuts the direct address out of the answer (intake/share_answer.h) and hands
// it off when it found one.
//
// The Fetch… functions block their thread for the exchange and may run on any thread. The
// Resolve… routines are the user-interface thread's: the fetch runs on a thread of its own
// while the calling thread keeps dispatching its messages (the windows and the tray stay
// responsive), then the hand-off follows on the calling thread, as it would after a blocking
// fetch. While one resolves, AppState::resolving is set.
//
// A service that is not configured (empty host) is not asked: the address is empty at once.
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "app/config.h"

namespace brisklet::intake {

// The request addresses; empty when the service is not configured. `input` is appended
// unencoded.
std::string BaiduRequestUrl(const app::Config& config, std::string_view query);
std::string LanzouRequestUrl(const app::Config& config, std::string_view link);
std::string TianyiRequestUrl(const app::Config& config, std::string_view link);

// The direct address, or the empty text (service not configured, not reachable, no address in
// its answer).
std::string FetchBaiduAddress(const app::Config& config, std::string_view query);
std::string FetchLanzouAddress(const app::Config& config, std::string_view link);
std::string FetchTianyiAddress(const app::Config& config, std::string_view link);

// Take their input from linkText; HandOffAddress when an address was found. True when one was.
bool ResolveBaiduShare(app::AppState& state);
bool ResolveLanzouShare(app::AppState& state);
bool ResolveTianyiShare(app::AppState& state);

}  // namespace brisklet::intake
