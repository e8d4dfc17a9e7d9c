#include "intake/clipboard_watcher.h"

#include "intake/dispatch_link.h"
#include "platform/ui/ui_backend.h"

namespace brisklet::intake {

void ClipboardWatcher(app::AppState& state) {
  // A tick that comes while a resolver's fetch runs (the thread dispatches meanwhile) or a
  // download window is open takes nothing.
  if (state.handOffOpen || state.resolving) return;
  std::string text = platform::CurrentUiBackend().ClipboardText();
  // The text format ends at its first zero byte.
  if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  state.linkText = std::move(text);
  DispatchLink(state);
}

}  // namespace brisklet::intake
