#pragma once
// The three share resolvers of the user-interface thread. Each fetches the direct address from
// its parse service (intake/share_fetch.h) and hands it off when it found one: the fetch runs on
// a thread of its own while the calling thread keeps dispatching its messages (the windows and
// the tray stay responsive), then the hand-off follows on the calling thread, as it would after
// a blocking fetch. While one resolves, AppState::resolving is set.
#include "app/core/app_state.h"
#include "intake/share_fetch.h"

namespace brisklet::intake {

// Take their input from linkText; HandOffAddress when an address was found. True when one was.
bool ResolveBaiduShare(app::AppState& state);
bool ResolveLanzouShare(app::AppState& state);
bool ResolveTianyiShare(app::AppState& state);

}  // namespace brisklet::intake
