#pragma once
// A share link typed with its share password, as the parser window and the terminal front end
// take it: which service it belongs to (the parser window's order, ".mp4" with the other
// extensions first), the input its resolver gets, and the resolution itself without any window.
#include <string>
#include <string_view>

#include "app/core/config.h"
#include "intake/link_table.h"

namespace brisklet::intake {

// The resolver's input for a link of `route`: Baidu "share=" + the code after the last share
// address prefix (empty without the prefix) + "&pwd=" + password; Lanzou the link alone (the
// password is not used); Tianyi the link + "&password=" + password. Other routes: the link.
std::string ComposeShareInput(Route route, const app::Config& config, std::string_view link,
                              std::string_view password);

enum class ShareOutcome {
  Resolved,       // address holds the direct address
  NotAShareLink,  // a direct link or an unrecognised text: nothing was asked
  NotConfigured,  // the service's host is empty in brisklet.conf: nothing was asked
  NoAddress,      // the service was asked and gave no address (unreachable, no answer, no link)
};

struct ShareResolution {
  ShareOutcome outcome = ShareOutcome::NotAShareLink;
  Route route = Route::None;
  std::string address;  // GBK
  std::string message;  // GBK, for the user: why there is no address; empty when resolved
};

// Classifies the link by the parser window's order and, for a share link, asks its service.
// Blocks the calling thread for the fetch; opens no window and touches no clipboard or
// settings. Any thread.
ShareResolution ResolveShareLink(const app::Config& config, std::string_view link,
                                 std::string_view password);

}  // namespace brisklet::intake
