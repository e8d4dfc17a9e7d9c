#pragma once
// The three search shortcuts of the tray menu: an input dialog, then a page opened in the
// desktop's default browser with the typed text appended exactly as typed (not
// percent-encoded). Cancelling opens nothing; OK with an empty field opens the page all the
// same. A site that is not configured in brisklet.conf is not opened.
#include <string>
#include <string_view>

#include "app/core/config.h"
#include "platform/ui/ui_backend.h"

namespace brisklet::services {

enum class SearchShortcut { Magnet, Video, CloudSearch };

struct SearchDialog {
  std::string title, prompt;  // GBK
};

SearchDialog DialogOf(SearchShortcut shortcut);

// The page for `text` (GBK, appended unencoded); empty when its site is not configured.
// Magnet: "https://" + magnet_search + "/s/" + text; Video: "https://" + maker +
// "/yingshi/?v=" + text; CloudSearch: "https://" + cloud_search + "/list-" + text +
// ".html?from=1".
std::string SearchAddress(SearchShortcut shortcut, const app::Config& config,
                          std::string_view text);

// Shows the dialog and opens the page on OK (user-interface thread).
void RunSearch(SearchShortcut shortcut, const app::Config& config, platform::UiBackend& ui);

}  // namespace brisklet::services
