#pragma once
// DispatchLink: routes linkText by the clipboard's link table (intake/link_table.h).
#include <chrono>

#include "app/core/app_state.h"
#include "intake/link_table.h"

namespace brisklet::intake {

// Classifies state.linkText by the clipboard's table and calls the route (user-interface
// thread).
//
// A share link that its resolver could not resolve stays on the clipboard, and the tick after
// would ask the parse service again, once a second for as long as it stays there. Instead the
// same text is not asked about again before a back-off that starts at 2 s and doubles after
// every further failure, up to 5 minutes; any other text starts afresh.
void DispatchLink(app::AppState& state);

// The back-off after `previous` (zero: the first failure).
std::chrono::milliseconds NextShareRetryDelay(std::chrono::milliseconds previous);

}  // namespace brisklet::intake
