#include "app/core/settings_window.h"

#include <charconv>
#include <optional>
#include <string>

#include "app/core/settings_file.h"
#include "download/thread_count.h"
#include "platform/codepage.h"
#include "platform/ui/ui_backend.h"

namespace brisklet::app {

// The range the thread count is taken in belongs to the engines.
using download::kDefaultThreads;
using download::kThreadCeiling;
namespace {

using platform::ControlKind;
using platform::Gbk;

const std::string& ThreadBox() {
  static const std::string name = Gbk("编辑框EX1");
  return name;
}

// A whole number from 1 to kThreadCeiling, nothing else; nullopt otherwise.
std::optional<int> TypedThreadCount(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return {};
  if (value < 1 || value > kThreadCeiling) return {};
  return value;
}

// 按钮EX2: a typed count the engines take is saved and the window closes; anything else is
// refused with a message and the window stays, nothing saved.
void SaveThreadCount(AppState& state, platform::Window& window) {
  const std::string typed = window.Text(ThreadBox());
  const std::optional<int> count = TypedThreadCount(typed);
  if (!count) {
    platform::CurrentUiBackend().MessageBox(
        Gbk("线程数量须为 1 到 ") + std::to_string(kThreadCeiling) + Gbk(" 的整数。"), Gbk("设置"),
        platform::MessageButtons::Ok);
    return;
  }
  state.threadCount = *count;
  WriteSetting(Gbk("线程数量"), std::to_string(*count));
  window.Destroy();
}

// "1 到 128": the counts the box takes.
std::string ThreadRangeText() { return Gbk("1 到 ") + std::to_string(kThreadCeiling); }

}  // namespace

platform::WindowDef SettingsWindowDef() {
  platform::WindowDef def;
  def.name = "SettingsWindow";
  def.title = Gbk("设置");
  def.width = 378;
  def.height = 228;
  def.borderless = true;
  def.skinned = true;
  def.controls = {
      {Gbk("标签EX4"), ControlKind::Label, 40, 35, 264, 24, Gbk("设置")},
      {Gbk("按钮EX5"), ControlKind::SmallButton, 325, 39, 17, 17, ""},
      {Gbk("标签EX2"), ControlKind::Label, 40, 68, 304, 24, Gbk("线程数量：")},
      {Gbk("编辑框EX1"), ControlKind::EditBox, 112, 70, 56, 20, "32"},
      // Where the two detection radio buttons would stand (nothing ever read them): the range
      // the engines take the count in.
      {Gbk("标签EX6"), ControlKind::Label, 180, 68, 164, 24, ThreadRangeText()},
      {Gbk("标签EX3"), ControlKind::Label, 40, 105, 72, 24, Gbk("代理设置：")},
      // No request goes through a proxy typed here: the box is shown disabled, saying so.
      {Gbk("编辑框EX2"), ControlKind::EditBox, 112, 107, 216, 20, "127.0.0.1:8888", "", 0, false,
       Gbk("未使用")},
      // No user-agent box: each engine sends the user agent its servers expect, and a box that
      // changed nothing would only mislead.
      {Gbk("按钮EX2"), ControlKind::Button, 139, 176, 99, 28, Gbk("保存设置")},
  };
  return def;
}

std::unique_ptr<platform::Window> MakeSettingsWindow(AppState& state) {
  auto window = std::make_unique<platform::Window>(SettingsWindowDef());
  window->OnCreate([&state](platform::Window& w) {
    if (state.threadCount == 0) state.threadCount = kDefaultThreads;
    w.SetText(ThreadBox(), std::to_string(state.threadCount.load()));
  });
  window->OnClick(Gbk("按钮EX2"), [&state](platform::Window& w) { SaveThreadCount(state, w); });
  window->OnClick(Gbk("按钮EX5"), [](platform::Window& w) { w.Destroy(); });
  return window;
}

void OpenSettingsWindow(AppState& state) {
  auto window = MakeSettingsWindow(state);
  platform::OpenWindowModal(*window);
}

}  // namespace brisklet::app
