/*
 * Tests the parser window, in four parts: its definition (size, flags, each control's kind, place,
 * text and parent); the route a typed link and password take when 按钮1 is clicked; what creation
 * shows; and that a second click during a fetch is ignored. The ShareStandIns fixture provides the
 * three parse services baidu_, lanzou_ and tianyi_, and state() is the app state passed to
 * OpenParserWindow. The OnShow handlers drive the window while it is shown and record every other
 * window that opens.
 */
#include "intake/parser_window.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>

#include "platform/codepage.h"
#include "tests/intake/share_stand_ins.h"

namespace brisklet::intake {
namespace {

using namespace std::chrono_literals;
using platform::ControlKind;
using platform::Gbk;
using test::TestServer;

using ParserWindowTest = test::ShareStandIns;

TEST_F(ParserWindowTest, ControlsStandWhereTheyBelong) {
  platform::WindowDef def = ParserWindowDef();
  EXPECT_EQ(def.width, 460);
  EXPECT_EQ(def.height, 170);
  EXPECT_TRUE(def.borderless);
  EXPECT_FALSE(def.skinned);
  struct Row {
    const char* name;
    ControlKind kind;
    int x, y, w, h;
    const char* text;
    const char* parent;
  } rows[] = {
      {"图片框1", ControlKind::PictureBox, 0, 0, 460, 40, "", ""},
      {"透明标签1", ControlKind::TransparentLabel, 8, 8, 376, 24, "文件解析器", "图片框1"},
      {"图形按钮1", ControlKind::PictureButton, 423, 8, 30, 24, "", "图片框1"},
      {"透明标签2", ControlKind::TransparentLabel, 16, 56, 424, 24,
       "请先输入文件链接，无分享密码可不填写。", ""},
      {"编辑框1", ControlKind::EditBox, 16, 88, 312, 24, "", ""},
      {"编辑框2", ControlKind::EditBox, 341, 88, 104, 24, "", ""},
      {"按钮1", ControlKind::Button, 163, 127, 134, 32, "立即解析", ""},
  };
  // The "+ 1" is the timer 时钟1, which is checked on its own below.
  ASSERT_EQ(def.controls.size(), std::size(rows) + 1);
  for (const auto& r : rows) {
    // Control names are stored as GBK, so each row's UTF-8 name is converted before the lookup.
    const platform::ControlDef* c = def.Find(Gbk(r.name));
    ASSERT_NE(c, nullptr) << r.name;
    EXPECT_EQ(c->kind, r.kind) << r.name;
    EXPECT_EQ((std::array{c->x, c->y, c->width, c->height}), (std::array{r.x, r.y, r.w, r.h}))
        << r.name;
    EXPECT_EQ(c->text, Gbk(r.text)) << r.name;
    EXPECT_EQ(c->parent, Gbk(r.parent)) << r.name;
  }
  const platform::ControlDef* timer = def.Find(Gbk("时钟1"));
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->kind, ControlKind::Timer);
  EXPECT_EQ(timer->timerMs, 3000);
}

// Types the link and password, clicks 按钮1 and records what opened.
struct Typed {
  // The texts placed in 编辑框1 (the link) and 编辑框2 (the password).
  std::string link, password;
};

// The Baidu share code is taken from after "/s/" only when the link has the full https prefix.
// Lanzou drops the password, while Tianyi passes it even when empty. Links ending in ".mp4" or
// ".ZIP" skip every service. Empty text and plain words ask nobody and open nothing, but the
// window still closes.
TEST_F(ParserWindowTest, EachKindOfLinkTakesItsRouteThenTheWindowCloses) {
  struct Case {
    Typed typed;
    TestServer* service;  // nullptr: no service asked
    std::string target;
    std::string handedOff;  // empty: no download window
  } cases[] = {
      {{"https://pan.baidu.com/s/1AbC", "k9"},
       &baidu_,
       "/?share=1AbC&pwd=k9",
       "http://files.test/b.zip"},
      {{"pan.baidu.com/s/1AbC", "k9"}, &baidu_, "/?share=&pwd=k9", "http://files.test/b.zip"},
      {{"https://www.lanzoux.com/iXyz", "pw"},
       &lanzou_,
       "/api/lanzou?url=https://www.lanzoux.com/iXyz",
       "https://files.test/l.zip"},
      {{"https://cloud.189.cn/t/Qq", ""},
       &tianyi_,
       "/189/api.php?url=https://cloud.189.cn/t/Qq&password=",
       "https://files.test/t v.mp4"},
      // ".mp4" before the hosts: the typed text itself is the address.
      {{"https://cloud.189.cn/t/Qq.mp4", "pw"}, nullptr, "", "https://cloud.189.cn/t/Qq.mp4"},
      {{"http://127.0.0.1/a.ZIP", ""}, nullptr, "", "http://127.0.0.1/a.ZIP"},
      {{"", ""}, nullptr, "", ""},
      {{"just words", "pw"}, nullptr, "", ""},
  };
  for (const auto& c : cases) {
    // Logs are cleared per case, so the count below covers this case alone.
    for (auto* s : {&baidu_, &lanzou_, &tianyi_}) s->ClearLog();
    std::vector<std::string> opened;
    bool parserDestroyed = false;
    ui_.OnShow([&](platform::Window& w) {
      if (w.Definition().name == "ParserWindow") {
        w.SetText(Gbk("编辑框1"), c.typed.link);
        w.SetText(Gbk("编辑框2"), c.typed.password);
        // Something is on the clipboard before the click. The check after OpenParserWindow then
        // shows that the click empties it in every case, failed ones included.
        ui_.SetClipboardText("something copied");
        w.FireClick(Gbk("按钮1"));
        // Read right after the click: the click itself destroys the window.
        parserDestroyed = w.IsDestroyed();
        return;
      }
      opened.push_back(state().downloadAddress);
      w.Destroy();
    });
    OpenParserWindow(state());
    EXPECT_TRUE(parserDestroyed) << c.typed.link;
    EXPECT_EQ(ui_.ClipboardText(), "") << c.typed.link;
    std::size_t asked = 0;
    for (auto* s : {&baidu_, &lanzou_, &tianyi_}) asked += s->Requests().size();
    // Exactly one request across all three services when a service is expected, and none
    // otherwise.
    EXPECT_EQ(asked, c.service ? 1u : 0u) << c.typed.link;
    if (c.service && !c.service->Requests().empty()) {
      EXPECT_EQ(c.service->Requests()[0].target, c.target);
    }
    EXPECT_EQ(opened, c.handedOff.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{c.handedOff})
        << c.typed.link;
  }
}

// At creation: the grey shadow of size 5 and the online count in the title; the picture
// button closes the window without dispatching.
TEST_F(ParserWindowTest, CreationShowsTheShadowAndTheOnlineCount) {
  std::optional<platform::ShadowLayer> shadow;
  std::string title;
  ui_.OnShow([&](platform::Window& w) {
    shadow = w.Shadow();
    // Waits up to 5 s for the title to change, which happens once the online count has arrived.
    ui_.RunUntil([&] { return w.Text(Gbk("透明标签1")) != Gbk("文件解析器"); }, 5s);
    title = w.Text(Gbk("透明标签1"));
    w.SetText(Gbk("编辑框1"), "https://www.lanzoux.com/iXyz");
    w.FireClick(Gbk("图形按钮1"));
  });
  ui_.SetClipboardText("kept");
  OpenParserWindow(state());
  ASSERT_TRUE(shadow);
  EXPECT_TRUE(shadow->visible);
  EXPECT_EQ(shadow->colour, 0x808080u);
  EXPECT_EQ(shadow->size, 5);
  // 470 is the window's 460 plus the shadow size of 5 on each side.
  EXPECT_EQ(shadow->width, 470);
  EXPECT_EQ(title, Gbk("文件解析器 —— 当前在线人数： [ 42 ] "));
  EXPECT_TRUE(lanzou_.Requests().empty());
  EXPECT_EQ(ui_.ClipboardText(), "kept");  // closing is not a click of 按钮1
}

// While the resolver waits, the window is disabled: a second click dispatches nothing more.
TEST_F(ParserWindowTest, ASecondClickDuringTheFetchIsIgnored) {
  stallMs_ = 600;
  RecordWindows();
  ui_.OnShow([&](platform::Window& w) {
    if (w.Definition().name != "ParserWindow") {
      opened_.push_back(state().downloadAddress);
      w.Destroy();
      return;
    }
    w.SetText(Gbk("编辑框1"), "https://www.lanzoux.com/iXyz");
    // Queued on the window's message queue, so it runs while the first click's fetch keeps
    // messages flowing.
    w.Post([&w] { w.FireClick(Gbk("按钮1")); });  // arrives while the fetch runs
    w.FireClick(Gbk("按钮1"));
  });
  OpenParserWindow(state());
  // Only the first click reached the service and handed off.
  EXPECT_EQ(lanzou_.Requests().size(), 1u);
  EXPECT_EQ(opened_.size(), 1u);
}

}  // namespace
}  // namespace brisklet::intake
