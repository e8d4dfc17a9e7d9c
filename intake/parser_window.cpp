/*
 * Builds the parser window from a control table and wires its handlers. Creation adds a shadow and
 * refreshes the title from the online counter, the timer repeats that refresh, the picture button
 * destroys the window, and 按钮1 runs ParseAndDispatch. ParseAndDispatch composes the route's input
 * into state.linkText and calls the resolver or hands off a direct link, which returns only after
 * any download window has closed. Then it empties the clipboard and destroys the window.
 * OpenParserWindow owns both the counter and the window for the modal run.
 */
#include "intake/parser_window.h"

#include "intake/dispatch_link.h"
#include "intake/hand_off_address.h"
#include "intake/share_link.h"
#include "intake/share_resolvers.h"
#include "platform/codepage.h"
#include "platform/ui/ui_backend.h"
#include "ui/shadow_frame.h"

namespace brisklet::intake {
namespace {

using platform::ControlKind;
using platform::Gbk;

constexpr int kTitleRefreshMs = 3000;

}  // namespace

platform::WindowDef ParserWindowDef() {
  platform::WindowDef def;
  def.name = "ParserWindow";
  def.title = Gbk("文件解析器");
  def.width = 460;
  def.height = 170;
  def.borderless = true;
  def.controls = {
      {Gbk("图片框1"), ControlKind::PictureBox, 0, 0, 460, 40, ""},
      {Gbk("透明标签1"), ControlKind::TransparentLabel, 8, 8, 376, 24, Gbk("文件解析器"),
       Gbk("图片框1")},
      {Gbk("图形按钮1"), ControlKind::PictureButton, 423, 8, 30, 24, "", Gbk("图片框1")},
      {Gbk("透明标签2"), ControlKind::TransparentLabel, 16, 56, 424, 24,
       Gbk("请先输入文件链接，无分享密码可不填写。")},
      {Gbk("编辑框1"), ControlKind::EditBox, 16, 88, 312, 24, ""},
      {Gbk("编辑框2"), ControlKind::EditBox, 341, 88, 104, 24, ""},
      {Gbk("按钮1"), ControlKind::Button, 163, 127, 134, 32, Gbk("立即解析")},
      {Gbk("时钟1"), ControlKind::Timer, 0, 0, 0, 0, "", "", kTitleRefreshMs},
  };
  return def;
}

void ParseAndDispatch(app::AppState& state, platform::Window& window) {
  const std::string link = window.Text(Gbk("编辑框1"));
  const std::string password = window.Text(Gbk("编辑框2"));
  // A resolver dispatches messages while its fetch runs on another thread, so an enabled button
  // could be clicked again and start a second dispatch from inside the first.
  window.SetEnabled(Gbk("按钮1"), false);
  window.SetEnabled(Gbk("图形按钮1"), false);

  Route route = Classify(link, ParserPatterns(state.config));
  // The resolvers and AcceptDirectLink read linkText, so the composed input replaces it. For a
  // direct link or Route::None it is the typed link unchanged.
  state.linkText = ComposeShareInput(route, state.config, link, password);
  switch (route) {
    case Route::BaiduShare:
      ResolveBaiduShare(state);
      break;
    case Route::DirectLink:
      AcceptDirectLink(state);
      break;
    case Route::LanzouShare:
      ResolveLanzouShare(state);
      break;
    case Route::TianyiShare:
      ResolveTianyiShare(state);
      break;
    // Unrecognised text still falls through to clearing the clipboard and destroying the window,
    // with nothing shown to the user.
    case Route::None:
      break;
  }
  platform::CurrentUiBackend().SetClipboardText("");
  window.Destroy();
}

std::unique_ptr<platform::Window> MakeParserWindow(app::AppState& state,
                                                   services::OnlineCounter& counter) {
  auto window = std::make_unique<platform::Window>(ParserWindowDef());
  window->OnCreate([&counter](platform::Window& w) {
    ui::AttachShadow(&w, ui::Rgb(128, 128, 128), 5);
    services::RefreshParserTitle(counter, w);
  });
  window->OnTimer(Gbk("时钟1"),
                  [&counter](platform::Window& w) { services::RefreshParserTitle(counter, w); });
  window->OnClick(Gbk("图形按钮1"), [](platform::Window& w) { w.Destroy(); });
  window->OnClick(Gbk("按钮1"), [&state](platform::Window& w) { ParseAndDispatch(state, w); });
  return window;
}

void OpenParserWindow(app::AppState& state) {
  // Declared after the window, so the counter ends first and a late count touches nothing.
  std::unique_ptr<platform::Window> window;
  services::OnlineCounter counter(state.config);
  window = MakeParserWindow(state, counter);
  platform::OpenWindowModal(*window);
}

}  // namespace brisklet::intake
