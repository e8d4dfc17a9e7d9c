#pragma once
// ParserWindow: the 460 × 170 borderless window where a link and its share password are typed
// (tray left click, "手动输入链接"). 按钮1 composes what the route expects, dispatches it by the
// parser window's order (".mp4" with the other extensions, before the hosts), then empties the
// clipboard and destroys the window, whatever the route found. The title shows the online
// count, refreshed at creation and every 3000 ms (时钟1) off the user-interface thread.
//
// While a resolver waits for its service the window stays painted and both buttons are
// disabled, so the one click is the only dispatch.
#include <memory>

#include "app/core/app_state.h"
#include "platform/ui/window.h"
#include "services/online_count.h"

namespace brisklet::intake {

platform::WindowDef ParserWindowDef();

// The window with its handlers. The counter must live as long as the window is open.
std::unique_ptr<platform::Window> MakeParserWindow(app::AppState& state,
                                                   services::OnlineCounter& counter);

// 按钮1: parse and dispatch, then clear the clipboard and destroy the window.
void ParseAndDispatch(app::AppState& state, platform::Window& window);

// Opens the window modally and returns when it is destroyed (user-interface thread).
void OpenParserWindow(app::AppState& state);

}  // namespace brisklet::intake
