/*
 * Tests the Qt backend offscreen through Windows built from definitions: each test shows a window,
 * reads or drives its widgets from a script on the user-interface thread, and ends by destroying
 * the window. RunModalWith joins these steps: it arms a watchdog, queues the script behind the
 * window's create event, runs the window modally and reports whether the watchdog had to end it.
 * Until repeats a check on a timer inside that loop, so scripts can wait for changes made from
 * worker threads. Other tests cover timers in nested modal loops, menus, dialogs, the GBK
 * clipboard, the tray icon, shadow layers and contrast under a dark palette.
 */
#include "platform/qt/qt_backend.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QEventLoop>
#include <QImage>
#include <QInputDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "platform/codepage.h"
#include "platform/qt/qt_text.h"
#include "resources/tray_icon.h"
#include "tests/support/watchdog.h"

namespace brisklet::platform {
namespace {

using namespace std::chrono_literals;

// The download window's layout, with a title strip holding a label as the parser window has.
WindowDef SampleDef() {
  // Every name and text goes through Gbk because the backend works in GBK strings. The transparent
  // label's last field names 图片框1, which becomes its parent widget. 编辑框EX2's extra fields make it
  // disabled with the tooltip 未使用. Both are checked below.
  WindowDef def;
  def.name = "SampleWindow";
  def.width = 552;
  def.height = 202;
  def.borderless = true;
  def.skinned = true;
  def.controls = {
      {Gbk("窗口EX1"), ControlKind::Frame, 4, 4, 24, 24, ""},
      {Gbk("图片框1"), ControlKind::PictureBox, 0, 0, 180, 30, ""},
      {Gbk("透明标签1"), ControlKind::TransparentLabel, 8, 4, 160, 22, Gbk("文件解析器"),
       Gbk("图片框1")},
      {Gbk("标签EX4"), ControlKind::Label, 192, 35, 264, 24, Gbk("青梧AI下载器 - 准备就绪")},
      {Gbk("图片框EX1"), ControlKind::PictureBox, 193, 87, 0, 18, ""},
      {Gbk("标签EX3"), ControlKind::Label, 192, 143, 192, 24, Gbk("下载进度：暂未开始")},
      {Gbk("编辑框EX1"), ControlKind::EditBox, 112, 70, 56, 20, "32"},
      {Gbk("编辑框EX2"), ControlKind::EditBox, 112, 107, 216, 20, "127.0.0.1:8888", "", 0, false,
       Gbk("未使用")},
      {Gbk("单选框EX1"), ControlKind::RadioButton, 180, 72, 88, 16, Gbk("全局检测")},
      {Gbk("按钮EX2"), ControlKind::Button, 419, 120, 99, 33, Gbk("开始下载")},
      {Gbk("按钮EX5"), ControlKind::SmallButton, 501, 27, 17, 17, ""},
      {Gbk("时钟1"), ControlKind::Timer, 0, 0, 0, 0, "", "", 0},
  };
  return def;
}

// A window holding only a timer with period ms, loaded hidden as a tray window.
WindowDef TimerOnlyDef(int ms) {
  WindowDef def;
  def.name = "TrayWindow";
  def.controls = {{Gbk("时钟1"), ControlKind::Timer, 0, 0, 0, 0, "", "", ms}};
  return def;
}

using test::Watchdog;

class QtBackendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
  void SetUp() override { backend_ = std::make_unique<QtBackend>(); }
  void TearDown() override { backend_.reset(); }

  // Runs `script` on the user-interface thread once the window is shown, then returns when
  // the window is destroyed; false when the watchdog had to end it.
  bool RunModalWith(Window& window, std::function<void(QWidget& shown)> script) {
    // Ends the window after five seconds, so a script that never destroys it fails the test
    // instead of hanging it.
    Watchdog watchdog(window, 5s);
    window.OnCreate([&](Window&) {
      // singleShot(0) runs the script from the modal loop after the create handler has returned.
      // By then the window should be visible; if Shown cannot find it, the test fails.
      QTimer::singleShot(0, [&] {
        QWidget* shown = Shown(window.Definition().name);
        if (shown)
          script(*shown);
        else
          ADD_FAILURE() << "the window is not shown";
      });
    });
    backend_->RunModal(window);
    return !watchdog.Fired();
  }

  // Returns the first visible top-level widget whose object name equals the definition's name, or
  // nullptr.
  static QWidget* Shown(const std::string& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QString::fromStdString(name) && w->isVisible()) return w;
    return nullptr;
  }

  template <typename T = QWidget>
  static T* Control(QWidget& shown, std::string_view utf8Name) {
    // Widget names are the GBK names converted by ToQt. A lookup therefore takes the UTF-8 name
    // through Gbk and then ToQt.
    return shown.findChild<T*>(ToQt(Gbk(utf8Name)));
  }

  // Repeats `check` every few milliseconds on the user-interface thread until it returns true.
  static void Until(std::function<bool()> check) {
    // The timer has no parent and fires every 5 ms. It deletes itself once check returns true, so
    // each Until stops after its first success.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, check] {
      if (check()) timer->deleteLater();
    });
    timer->start(5);
  }

  std::unique_ptr<QtBackend> backend_;
};

TEST_F(QtBackendTest, ControlsStandAtTheirPlacesWithTheirTexts) {
  Window window(SampleDef());
  struct Expected {
    const char* name;
    QRect geometry;
    const char* text;
  };
  // Entries with a null text check only geometry: the small button has no text, and the bar is
  // zero pixels wide.
  const Expected expected[] = {
      {"透明标签1", {8, 4, 160, 22}, "文件解析器"},
      {"标签EX4", {192, 35, 264, 24}, "青梧AI下载器 - 准备就绪"},
      {"标签EX3", {192, 143, 192, 24}, "下载进度：暂未开始"},
      {"编辑框EX1", {112, 70, 56, 20}, "32"},
      {"单选框EX1", {180, 72, 88, 16}, "全局检测"},
      {"按钮EX2", {419, 120, 99, 33}, "开始下载"},
      {"按钮EX5", {501, 27, 17, 17}, nullptr},
      {"图片框EX1", {193, 87, 0, 18}, nullptr},
  };
  ASSERT_TRUE(RunModalWith(window, [&](QWidget& shown) {
    // The size comes from the definition (552 × 202); borderless gives the frameless hint.
    EXPECT_EQ(shown.size(), QSize(552, 202));
    EXPECT_TRUE(shown.windowFlags() & Qt::FramelessWindowHint);
    for (const auto& e : expected) {
      QWidget* w = Control(shown, e.name);
      ASSERT_NE(w, nullptr) << e.name;
      EXPECT_EQ(w->geometry(), e.geometry) << e.name;
      if (!e.text) continue;
      // Reads the "text" property, so labels, edit boxes, radio buttons and buttons are compared
      // alike.
      QString text = w->property("text").toString();
      EXPECT_EQ(text, QString::fromUtf8(e.text)) << e.name;
    }
    EXPECT_EQ(Control(shown, "透明标签1")->parentWidget(), Control(shown, "图片框1"));
    EXPECT_TRUE(Control(shown, "编辑框EX1")->isEnabled());
    EXPECT_FALSE(Control(shown, "编辑框EX2")->isEnabled());  // disabled by its definition
    EXPECT_EQ(Control(shown, "编辑框EX2")->toolTip(), QString::fromUtf8("未使用"));
    window.Destroy();
  }));
}

TEST_F(QtBackendTest, TextsAndWidthsWrittenByAWorkerThreadReachTheWidgets) {
  Window window(SampleDef());
  std::thread worker;
  ASSERT_TRUE(RunModalWith(window, [&](QWidget& shown) {
    // The worker writes 101 times from its own thread, ending with 100% and width 100 * 320 / 100
    // = 320. The check waits until the widgets show exactly these values, so the last write must
    // be the one they end with.
    worker = std::thread([&] {
      for (int percent = 0; percent <= 100; ++percent) {
        window.SetText(Gbk("标签EX3"), Gbk("下载进度：") + std::to_string(percent) + "%");
        window.SetWidth(Gbk("图片框EX1"), percent * 320 / 100);
      }
    });
    auto* label = Control<QLabel>(shown, "标签EX3");
    auto* bar = Control(shown, "图片框EX1");
    Until([&, label, bar] {
      if (label->text() != QString::fromUtf8("下载进度：100%") || bar->width() != 320) return false;
      window.Destroy();
      return true;
    });
  }));
  // The worker may still be inside its last call when the window goes, so it is joined only after
  // RunModal returns.
  worker.join();
}

// Returns image as the bytes of a file in format, written into an in-memory buffer.
Bytes Encoded(const QImage& image, const char* format) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return Bytes(data.begin(), data.end());
}

TEST_F(QtBackendTest, PictureBoxesShowPngAndJpegBytesAndStayEmptyForOtherBytes) {
  QImage red(40, 40, QImage::Format_RGB32);
  red.fill(Qt::red);
  struct Case {
    const char* what;
    Bytes bytes;
    bool shown;
  };
  // Garbage is 300 bytes of 0x5A, which is neither a PNG nor a JPEG.
  const Case cases[] = {{"png", Encoded(red, "PNG"), true},
                        {"jpeg", Encoded(red, "JPEG"), true},
                        {"garbage", Bytes(300, 0x5A), false}};
  for (const Case& c : cases) {
    Window window(SampleDef());
    std::thread worker;
    ASSERT_TRUE(RunModalWith(window, [&](QWidget& shown) {
      // The check first waits until the window reports a stored picture, even for garbage. It then
      // samples the grabbed box at its bottom middle (x = width / 2, y = height - 2). Red there
      // means the image was drawn, which must match c.shown.
      worker = std::thread([&] { window.SetPicture(Gbk("图片框1"), c.bytes); });
      auto* box = Control(shown, "图片框1");
      Until([&, box] {
        if (!window.Picture(Gbk("图片框1")).size()) return false;
        QColor middle = box->grab().toImage().pixelColor(box->width() / 2, box->height() - 2);
        // Loose thresholds allow for the colour shifts of lossy JPEG.
        bool red = middle.red() > 200 && middle.green() < 60 && middle.blue() < 60;
        if (red != c.shown) return false;
        window.Destroy();
        return true;
      });
    })) << c.what;
    worker.join();
  }
}

TEST_F(QtBackendTest, AHiddenWindowFreedWithoutDestroyStopsItsTimers) {
  // The tray timer ticks every 5 ms while the window is hidden. After at least two ticks, the
  // window is freed without Destroy.
  auto tray = std::make_unique<Window>(TimerOnlyDef(5));
  int ticks = 0;
  tray->OnTimer(Gbk("时钟1"), [&](Window&) { ++ticks; });
  backend_->LoadHidden(*tray);
  // Pumps events in slices of at most 5 ms until done holds or limit passes, then returns done's
  // final value.
  auto until = [](std::function<bool()> done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
  };
  ASSERT_TRUE(until([&] { return ticks >= 2; }, 2s));
  tray.reset();
  int freedAt = ticks;
  // Pumps events for 50 ms with nothing to wait for. The tick count must not move once the window
  // is gone.
  until([] { return false; }, 50ms);  // a tick now would reach a freed window (ASan)
  EXPECT_EQ(ticks, freedAt);
}

TEST_F(QtBackendTest, ClickingAButtonRunsItsHandlerOnTheUserInterfaceThreadWhileEnabled) {
  Window window(SampleDef());
  int clicks = 0;
  std::thread::id handlerThread;
  // The handler records its thread and destroys the window, which ends RunModal.
  window.OnClick(Gbk("按钮EX2"), [&](Window& w) {
    ++clicks;
    handlerThread = std::this_thread::get_id();
    w.Destroy();
  });
  ASSERT_TRUE(RunModalWith(window, [&](QWidget& shown) {
    auto* button = Control<QPushButton>(shown, "按钮EX2");
    // The enabled state is awaited with Until before clicking, so the click lands on a widget that
    // already shows the change.
    window.SetEnabled(Gbk("按钮EX2"), false);
    Until([&, button] {
      if (button->isEnabled()) return false;
      QTest::mouseClick(button, Qt::LeftButton);  // ignored while disabled
      EXPECT_EQ(clicks, 0);
      window.SetEnabled(Gbk("按钮EX2"), true);
      // A nested Until waits for the button to be enabled again and clicks once. The outer Until
      // returns true right away and stops.
      Until([button] {
        if (!button->isEnabled()) return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
      });
      return true;
    });
  }));
  EXPECT_EQ(clicks, 1);
  // The test thread runs the modal loop, so the handler must have run on it.
  EXPECT_EQ(handlerThread, std::this_thread::get_id());
}

TEST_F(QtBackendTest, TypingIntoAnEditBoxWritesTheWindowsText) {
  Window window(SampleDef());
  ASSERT_TRUE(RunModalWith(window, [&](QWidget& shown) {
    // Select-all followed by "8" replaces "32". The committed input-method string then appends 线程,
    // giving 8线程. This is read back in GBK after the window is gone.
    auto* edit = Control<QLineEdit>(shown, "编辑框EX1");
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, "8");
    // Chinese comes from an input method as a committed string.
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("线程"));
    QApplication::sendEvent(edit, &commit);
    window.Destroy();
  }));
  EXPECT_EQ(window.Text(Gbk("编辑框EX1")), Gbk("8线程"));
}

TEST_F(QtBackendTest, TheModalLoopKeepsOtherTimersAndPostedMessagesRunning) {
  // Three sources must keep running inside the modal window's loop: the hidden tray window's 10 ms
  // timer, a backend timer, and a closure posted from another thread. The modal window's own
  // timer, started at 10 ms by the script, destroys the window once each timer has ticked three
  // times and the post has run. If any of them stalls, the watchdog fires.
  Window tray(TimerOnlyDef(10));
  std::atomic<int> trayTicks{0};
  tray.OnTimer(Gbk("时钟1"), [&](Window&) { ++trayTicks; });
  backend_->LoadHidden(tray);
  int backendTicks = 0;
  backend_->StartTimer(10, [&] { ++backendTicks; });
  std::atomic<bool> posted{false};
  // Taken on the user-interface thread, so the poster thread posts into this thread's queue.
  auto uiQueue = MessageQueue::OfCurrentThread();
  std::thread poster([&] { uiQueue->Post([&] { posted = true; }); });

  Window window(SampleDef());
  window.OnTimer(Gbk("时钟1"), [&](Window& w) {
    if (trayTicks >= 3 && backendTicks >= 3 && posted) w.Destroy();
  });
  ASSERT_TRUE(RunModalWith(window, [&](QWidget&) { window.SetTimerPeriod(Gbk("时钟1"), 10); }));
  poster.join();
  tray.Destroy();
}

TEST_F(QtBackendTest, ATimerKeepsTickingWhileItsOwnTickHasAModalWindowOpen) {
  // The backend timer opens the modal window from inside its first tick. It must keep ticking in
  // that loop, and at four ticks it destroys the window. The tray timer's first tick opens an
  // inner modal window that closes itself after 30 ms; the tray's own ticks must go on meanwhile.
  Window window(SampleDef());
  int ticks = 0;
  bool opened = false;
  Watchdog watchdog(window, 5s);
  int timer = backend_->StartTimer(10, [&] {
    ++ticks;
    if (!opened) {
      opened = true;
      backend_->RunModal(window);
    } else if (ticks >= 4) {
      window.Destroy();
    }
  });
  Window tray(TimerOnlyDef(10));
  int trayTicks = 0;
  tray.OnTimer(Gbk("时钟1"), [&](Window&) {
    if (++trayTicks == 1) {
      Window inner(SampleDef());
      inner.OnCreate([&](Window&) { QTimer::singleShot(30, [&] { inner.Destroy(); }); });
      int before = trayTicks;
      backend_->RunModal(inner);
      EXPECT_GT(trayTicks, before) << "the window timer ticked inside its own tick";
    }
  });
  backend_->LoadHidden(tray);
  // A plain event loop whose first event pumps events until the window is destroyed and then
  // quits. The watchdog bounds the wait.
  QEventLoop loop;
  QTimer::singleShot(0, [&] {
    while (!window.IsDestroyed()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    loop.quit();
  });
  loop.exec();
  backend_->StopTimer(timer);
  tray.Destroy();
  EXPECT_FALSE(watchdog.Fired());
  EXPECT_GE(ticks, 4);
}

TEST_F(QtBackendTest, AWaitThatDispatchesMessagesKeepsQtTimersAndPaintingAlive) {
  // The click handler turns on the window's timer at 10 ms. It then dispatches pending messages
  // and waits in 50 ms slices, for up to three seconds, until the timer has fired. waitEnded shows
  // whether the Qt timer ran inside that wait.
  Window window(SampleDef());
  bool timerFired = false;
  bool waitEnded = false;
  window.OnTimer(Gbk("时钟1"), [&](Window&) { timerFired = true; });
  window.OnClick(Gbk("按钮EX2"), [&](Window& w) {
    // What PumpWait does on the user-interface thread.
    w.SetTimerPeriod(Gbk("时钟1"), 10);
    auto queue = MessageQueue::OfCurrentThread();
    auto end = std::chrono::steady_clock::now() + 3s;
    while (!timerFired && std::chrono::steady_clock::now() < end) {
      DispatchPendingMessages();
      queue->WaitForMessage(50ms);
    }
    waitEnded = timerFired;
    w.Destroy();
  });
  ASSERT_TRUE(RunModalWith(window, [&](QWidget& shown) {
    QTest::mouseClick(Control(shown, "按钮EX2"), Qt::LeftButton);
  }));
  EXPECT_TRUE(waitEnded);
}

TEST_F(QtBackendTest, AModalWindowOpenedFromAClickReturnsToTheFirstWindow) {
  // second's create handler starts its timer at 20 ms, and the first tick destroys it. The nested
  // RunModal therefore returns into the click handler, which then destroys first.
  Window first(SampleDef());
  WindowDef secondDef = SampleDef();
  secondDef.name = "SettingsWindow";
  Window second(secondDef);
  second.OnTimer(Gbk("时钟1"), [](Window& w) { w.Destroy(); });
  second.OnCreate([](Window& w) { w.SetTimerPeriod(Gbk("时钟1"), 20); });
  bool returned = false;
  first.OnClick(Gbk("按钮EX2"), [&](Window& w) {
    backend_->RunModal(second);
    returned = true;
    w.Destroy();
  });
  ASSERT_TRUE(RunModalWith(first, [&](QWidget& shown) {
    QTest::mouseClick(Control(shown, "按钮EX2"), Qt::LeftButton);
  }));
  EXPECT_TRUE(returned);
  EXPECT_TRUE(second.IsDestroyed());
}

TEST_F(QtBackendTest, PopupMenuReturnsTheChosenOneBasedPositionAndKeepsDisabledEntriesGrey) {
  // Positions count every entry from one, blank entries included, so 退出 is the fifth. 版本判断 is
  // defined disabled.
  Menu menu(
      {{"", true}, {Gbk("磁力搜索")}, {"", true}, {Gbk("版本判断"), false, false}, {Gbk("退出")}});
  bool disabledGrey = false;
  int tries = 0;
  // Runs while PopupMenu's own loop is open. It finds the visible menu, records whether 版本判断 is
  // disabled and clicks the centre of 退出. After 600 tries of 5 ms it gives up.
  Until([&] {
    QMenu* popup = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) popup = m;
    if (!popup) return ++tries > 600;  // about three seconds
    for (QAction* a : popup->actions())
      if (a->text() == QString::fromUtf8("版本判断")) disabledGrey = !a->isEnabled();
    for (QAction* a : popup->actions())
      if (a->text() == QString::fromUtf8("退出"))
        QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(a).center());
    popup->close();  // when the click chose nothing, the menu still ends (and the test fails)
    return true;
  });
  EXPECT_EQ(backend_->PopupMenu(menu), 5u);
  EXPECT_TRUE(disabledGrey);
}

TEST_F(QtBackendTest, MessageBoxHasNoIconAndAnswersWithTheButtonPressed) {
  QString shownText, shownTitle;
  bool noIcon = false;
  // Fires 50 ms into the message box's modal loop. It reads the box's text, title and icon, then
  // presses Yes.
  QTimer::singleShot(50, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    shownText = box->text();
    shownTitle = box->windowTitle();
    noIcon = box->icon() == QMessageBox::NoIcon;
    box->button(QMessageBox::Yes)->click();
  });
  EXPECT_EQ(backend_->MessageBox(Gbk("发现新版本，是否更新？"), Gbk("提示"), MessageButtons::YesNo),
            MessageAnswer::Yes);
  EXPECT_EQ(shownText, QString::fromUtf8("发现新版本，是否更新？"));
  EXPECT_EQ(shownTitle, QString::fromUtf8("提示"));
  EXPECT_TRUE(noIcon);
}

// A version check on a thread of its own shows its message box, and reads the clipboard, while
// the user-interface thread goes on (here: a modal window stays responsive).
TEST_F(QtBackendTest, MessageBoxesAndTheClipboardServeOtherThreads) {
  // The worker reads the clipboard and shows a message box from its own thread. The Until on the
  // user-interface thread finds the box as the active modal widget and presses No; the worker
  // receives that answer and then destroys the window.
  Window window(SampleDef());
  std::thread worker;
  std::atomic<int> answer{0};
  std::string clipboard;
  backend_->SetClipboardText(Gbk("链接"));
  ASSERT_TRUE(RunModalWith(window, [&](QWidget&) {
    worker = std::thread([&] {
      clipboard = backend_->ClipboardText();
      answer = int(backend_->MessageBox(Gbk("无法连接服务器"), Gbk("提示"), MessageButtons::YesNo));
      window.Destroy();
    });
    Until([] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return false;
      box->button(QMessageBox::No)->click();
      return true;
    });
  }));
  worker.join();
  EXPECT_EQ(answer.load(), int(MessageAnswer::No));
  EXPECT_EQ(clipboard, Gbk("链接"));
}

TEST_F(QtBackendTest, InputBoxGivesTheTypedTextOrNothingWhenCancelled) {
  // In each round the dialog starts with "ab" and the timer appends 密码. It then accepts or
  // rejects: accept gives ab密码 in GBK, reject gives no value.
  for (bool accept : {true, false}) {
    QString prompt;
    QTimer::singleShot(50, [&] {
      auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      prompt = dialog->labelText();
      dialog->setTextValue(dialog->textValue() + QString::fromUtf8("密码"));
      accept ? dialog->accept() : dialog->reject();
    });
    auto typed = backend_->InputBox(Gbk("请输入提取码"), Gbk("文件解析器"), "ab");
    EXPECT_EQ(prompt, QString::fromUtf8("请输入提取码"));
    if (accept)
      EXPECT_EQ(typed, std::optional<std::string>("ab" + Gbk("密码")));
    else
      EXPECT_EQ(typed, std::nullopt);
  }
}

// Set text arrives on the clipboard as Unicode. 한 has no GBK code, so it reads back as "?".
TEST_F(QtBackendTest, ClipboardTextComesAsGbkWithUnmappableCharactersAsQuestionMarks) {
  backend_->SetClipboardText(Gbk("https://例子.cn/setup.EXE"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("https://例子.cn/setup.EXE"));
  QGuiApplication::clipboard()->setText(QString::fromUtf8("下载한"));
  EXPECT_EQ(backend_->ClipboardText(), Gbk("下载") + "?");
}

// A huge text on the clipboard (a copied document) costs one read when it is copied, gives no
// text, and a link copied after it is taken.
TEST_F(QtBackendTest, ClipboardTextsLongerThanALinkGiveNothingAndChangesAreSeen) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  struct Case {
    qsizetype length;
    bool taken;
  } cases[] = {{64 * 1024 + 1, false}, {64 * 1024, true}, {8 * 1024 * 1024, false}};
  for (const auto& c : cases) {
    clipboard->setText(QString(c.length - 4, QLatin1Char('a')) + QStringLiteral(".exe"));
    const std::string text = backend_->ClipboardText();
    EXPECT_EQ(text.size(), c.taken ? std::size_t(c.length) : 0u) << c.length;
    // A second read of the unchanged clipboard must give the same result. A short link set
    // afterwards must then be read, so results follow clipboard changes.
    EXPECT_EQ(backend_->ClipboardText(), text) << c.length;  // unchanged: the same text
    clipboard->setText(QStringLiteral("https://h/a.exe"));
    EXPECT_EQ(backend_->ClipboardText(), "https://h/a.exe") << c.length;
  }
  // Clearing the clipboard through the backend reads back as empty text.
  backend_->SetClipboardText("");
  EXPECT_EQ(backend_->ClipboardText(), "");
}

TEST_F(QtBackendTest, TheTrayIconIsASixteenPixelPictureWithTransparentCorners) {
  QImage icon;
  Bytes png = resources::TrayIconPng();
  ASSERT_TRUE(icon.loadFromData(png.data(), int(png.size()), "PNG"));
  EXPECT_EQ(icon.size(), QSize(16, 16));
  EXPECT_TRUE(icon.hasAlphaChannel());
  // The corner pixel (0, 0) must be fully transparent and the centre pixel (8, 8) fully opaque.
  EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(icon.pixel(8, 8)), 255);
}

}  // namespace
}  // namespace brisklet::platform

namespace brisklet::platform {
namespace {

// The shadow layer of a window is a frameless, click-through, translucent top-level window
// owned by the host: it stands at the layer's place, follows the host's geometry reports and
// goes with the host.
TEST_F(QtBackendTest, AShadowLayerIsAClickThroughWindowThatFollowsTheHost) {
  WindowDef def;
  def.name = "ShadowHost";
  def.width = 200;
  def.height = 100;
  def.borderless = true;
  Window window(def);
  // Each geometry report builds a layer 5 pixels larger than the host on every side, filled with
  // one ARGB value. The layer is hidden while the host is hidden or minimised.
  window.OnGeometry([](Window& w) {
    WindowGeometry g = w.Geometry();
    ShadowLayer layer;
    layer.visible = g.visible && !g.minimized;
    layer.x = g.x - 5;
    layer.y = g.y - 5;
    layer.width = g.width + 10;
    layer.height = g.height + 10;
    auto pixels = std::make_shared<PixelImage>();
    pixels->width = layer.width;
    pixels->height = layer.height;
    pixels->argb.assign(static_cast<std::size_t>(layer.width) * layer.height, 0x40000000);
    layer.pixels = pixels;
    w.SetShadow(layer);
  });
  QWidget* shadow = nullptr;
  QPoint firstPlace;
  int stage = 0;
  bool ok = RunModalWith(window, [&](QWidget& shown) {
    // The first pass only looks for the visible widget named ShadowWidget. Later passes wait until
    // its geometry equals the host's frame grown by 5 pixels per side. At that point its ownership
    // and flags are checked once and the host is moved by (30, 20); the shadow must then follow by
    // the same offset.
    Until([&] {
      if (!shadow) {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (w->objectName() == "ShadowWidget" && w->isVisible()) shadow = w;
        return false;
      }
      QRect want = shown.frameGeometry().adjusted(-5, -5, 5, 5);
      if (shadow->geometry() != want) return false;
      if (stage == 0) {
        EXPECT_EQ(shadow->parentWidget(), &shown);
        EXPECT_TRUE(shadow->windowFlags() & Qt::WindowTransparentForInput);
        EXPECT_TRUE(shadow->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(shadow->testAttribute(Qt::WA_TranslucentBackground));
        firstPlace = shadow->pos();
        shown.move(shown.pos() + QPoint(30, 20));
        stage = 1;
        return false;
      }
      EXPECT_EQ(shadow->pos(), firstPlace + QPoint(30, 20));
      window.Destroy();
      return true;
    });
  });
  EXPECT_TRUE(ok);
  ASSERT_NE(shadow, nullptr);
  EXPECT_EQ(stage, 1);
}

// WCAG's contrast ratio of two colours (1 to 21).
double Contrast(const QColor& a, const QColor& b) {
  // Each channel is linearised (below 0.03928 divided by 12.92, otherwise the 2.4 power curve),
  // then weighted into relative luminance. For black against white the ratio is (1 + 0.05) / (0 +
  // 0.05) = 21.
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast between a control's background (its most common colour) and its text (the
// colour that differs most from it), read from what the control paints.
double ShownContrast(QWidget& control) {
  // Counts every pixel's colour; the most frequent colour is taken as the background. The result
  // is the highest contrast of any painted colour against it, and never less than 1.
  const QImage image = control.grab().toImage();
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
  const QColor background(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                            return a.second < b.second;
                          })->first);
  double best = 1;
  for (const auto& [rgb, n] : counts) best = std::max(best, Contrast(background, QColor(rgb)));
  return best;
}

// Under a dark desktop theme a skinned window (its own light background) still shows its texts
// dark on light: text and background come from one source.
TEST_F(QtBackendTest, SkinnedWindowsReadUnderADarkTheme) {
  // The dark palette applies to the whole application and is reset to the default at the end.
  QPalette dark;
  for (auto [role, colour] : {std::pair{QPalette::Window, QColor(0x2d, 0x2d, 0x2d)},
                              {QPalette::WindowText, QColor(0xee, 0xee, 0xee)},
                              {QPalette::Base, QColor(0x1e, 0x1e, 0x1e)},
                              {QPalette::Text, QColor(0xee, 0xee, 0xee)},
                              {QPalette::Button, QColor(0x3a, 0x3a, 0x3a)},
                              {QPalette::ButtonText, QColor(0xee, 0xee, 0xee)}})
    dark.setColor(role, colour);
  QApplication::setPalette(dark);
  // The disabled edit box is included, so disabled text must also read against the skin.
  WindowDef def{.name = "Skinned", .width = 320, .height = 120, .skinned = true};
  def.controls = {
      {.name = Gbk("标签"),
       .x = 10,
       .y = 10,
       .width = 120,
       .height = 24,
       .text = Gbk("线程数量：")},
      {.name = Gbk("编辑框"),
       .kind = ControlKind::EditBox,
       .x = 140,
       .y = 10,
       .width = 60,
       .height = 22,
       .text = "32"},
      {.name = Gbk("代理"),
       .kind = ControlKind::EditBox,
       .x = 140,
       .y = 50,
       .width = 120,
       .height = 22,
       .text = "127.0.0.1",
       .enabled = false},
  };
  Window window(def);
  ASSERT_TRUE(RunModalWith(window, [&](QWidget& shown) {
    for (const char* name : {"标签", "编辑框", "代理"}) {
      QWidget* control = Control(shown, name);
      ASSERT_NE(control, nullptr) << name;
      // 4.5 is the WCAG minimum contrast for normal-size text.
      EXPECT_GE(ShownContrast(*control), 4.5) << name;
    }
    window.Destroy();
  }));
  QApplication::setPalette(QPalette());
}

}  // namespace
}  // namespace brisklet::platform
