/*
 * Hosts a Window as a Qt top-level widget and keeps the two in step. Build creates one widget or
 * QTimer per control definition and wires each widget's signals to the Window's FireClick,
 * FireTimer and SetText through Live. The Window's listener may run on any thread: it records
 * control and property pairs in the shared Bridge under its mutex, and posts a queued Flush only
 * when none is pending. Flush then applies each change on the user-interface thread from the
 * Window's current state, or runs the one-time teardown once the Window is destroyed. Moves,
 * resizes, shows, hides and state changes go back to the Window through ReportGeometry.
 */
#include "platform/qt/qt_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "platform/qt/picture_box.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/shadow_widget.h"
#include "platform/qt/skin.h"
#include "platform/qt/title_button.h"

namespace brisklet::platform {
namespace {

// Used only for push buttons of skinned windows. The normal background equals skin::kAccent, and
// the hover, pressed and disabled states are shades of it.
const char* const kSkinnedButtonStyle =
    "QPushButton { background: #2f7bd9; color: white; border: none; border-radius: 3px; }"
    "QPushButton:hover { background: #4a90e2; }"
    "QPushButton:pressed { background: #2566b8; }"
    "QPushButton:disabled { background: #a9c4e8; color: #eef3fa; }";

// The small title buttons and empty picture buttons, taken from the right: close, minimise,
// then a menu glyph for the rest (the windows put them in that order).
std::map<std::string, TitleButton::Glyph> TitleGlyphs(const WindowDef& def) {
  std::vector<const ControlDef*> buttons;
  for (const auto& c : def.controls)
    if (c.kind == ControlKind::SmallButton || c.kind == ControlKind::PictureButton)
      buttons.push_back(&c);
  // Sorting by descending x puts the rightmost button first. The stable sort keeps definition
  // order among buttons at the same x. Buttons at x 300, 280 and 10 get Close, Minimize and Menu.
  std::stable_sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x > b->x; });
  std::map<std::string, TitleButton::Glyph> glyphs;
  for (std::size_t i = 0; i < buttons.size(); ++i)
    glyphs[buttons[i]->name] = i == 0   ? TitleButton::Glyph::Close
                               : i == 1 ? TitleButton::Glyph::Minimize
                                        : TitleButton::Glyph::Menu;
  return glyphs;
}

// True when any control names `name` as its parent. MakeControl draws such a picture box as a bar.
bool HoldsControls(const WindowDef& def, const std::string& name) {
  return std::any_of(def.controls.begin(), def.controls.end(),
                     [&](const ControlDef& c) { return c.parent == name; });
}

}  // namespace

// The listener closure holds its own shared_ptr to this struct, so the struct outlives the host. A
// listener call after the host is gone finds host null instead of a freed object. The mutex guards
// every field except destroyReported.
struct QtWindowHost::Bridge {
  std::mutex mutex;
  QtWindowHost* host = nullptr;  // null once the host is gone
  // A set, so repeated changes to one property of one control collapse into a single entry until
  // the next Flush.
  std::set<std::pair<std::string, Property>> dirty;
  // True from posting a Flush until that Flush takes the set, so only one call is pending at a
  // time.
  bool scheduled = false;
  bool destroyed = false;
  bool destroyReported = false;  // user-interface thread only
};

QtWindowHost::QtWindowHost(Window& window, const QPixmap& frameIcon, QWidget* owner)
    : QWidget(owner), window_(window), bridge_(std::make_shared<Bridge>()) {
  const WindowDef& def = window.Definition();
  setObjectName(QString::fromStdString(def.name));
  setWindowTitle(def.title.empty() ? QString::fromStdString(def.name) : ToQt(def.title));
  // Borderless windows get no decorations, so the mouse handlers below move them; all others are
  // dialogs.
  setWindowFlags(def.borderless ? Qt::Window | Qt::FramelessWindowHint : Qt::Dialog);
  setFixedSize(def.width, def.height);
  // Skinned windows fill their own background in paintEvent.
  if (!def.skinned) setAutoFillBackground(true);
  // Text and background from one source: the skin paints the background, so it also colours
  // the text, whatever the desktop's theme.
  if (def.skinned) setPalette(skin::Palette(palette()));
  // Centres the window on the primary screen's free area; with no screen it keeps Qt's default
  // position.
  if (auto* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  // Set before the listener is added, so a listener call from another thread can already post a
  // Flush.
  bridge_->host = this;
  Build(frameIcon);
  listener_ = window.AddListener([b = bridge_](std::string_view control, Property property) {
    std::lock_guard lock(b->mutex);
    // Destruction is recorded even after the host is gone, while later changes are dropped.
    if (property == Property::Destroyed) b->destroyed = true;
    if (!b->host) return;
    b->dirty.emplace(std::string(control), property);
    // A Flush is already pending and will pick up this entry.
    if (b->scheduled) return;
    b->scheduled = true;
    QtWindowHost* host = b->host;
    // Queued on the host: dropped by Qt if the host is deleted first.
    QMetaObject::invokeMethod(
        host, [host] { host->Flush(); }, Qt::QueuedConnection);
  });
  // A window destroyed before it was hosted has no listener call coming.
  if (window.IsDestroyed()) {
    std::lock_guard lock(bridge_->mutex);
    bridge_->destroyed = true;
  }
}

QtWindowHost::~QtWindowHost() {
  bool destroyed;
  {
    std::lock_guard lock(bridge_->mutex);
    // Cleared under the lock, so no listener call can post to the host after this point.
    bridge_->host = nullptr;
    destroyed = bridge_->destroyed;
  }
  // A destroyed window may already be freed; its listener then only finds the host gone.
  if (!destroyed) window_.RemoveListener(listener_);
}

Window* QtWindowHost::Live() const {
  // Locked because the listener sets destroyed from any thread.
  std::lock_guard lock(bridge_->mutex);
  return bridge_->destroyed ? nullptr : &window_;
}

QWidget* QtWindowHost::ControlWidget(std::string_view control) const {
  // The map's std::less<> comparator lets a string_view be looked up without building a
  // std::string.
  auto it = widgets_.find(control);
  return it == widgets_.end() ? nullptr : it->second;
}

// Controls are built in definition order. A control whose parent is not yet built is placed on the
// host itself.
void QtWindowHost::Build(const QPixmap& frameIcon) {
  const WindowDef& def = window_.Definition();
  auto glyphs = TitleGlyphs(def);
  for (const auto& c : def.controls) {
    if (c.kind == ControlKind::Timer) {
      MakeTimer(c);
      continue;
    }
    auto parentIt = widgets_.find(c.parent);
    QWidget* parent = c.parent.empty() || parentIt == widgets_.end() ? this : parentIt->second;
    QWidget* widget = nullptr;
    if (c.kind == ControlKind::SmallButton || c.kind == ControlKind::PictureButton) {
      // The third argument is true when the button sits inside another control rather than
      // directly on the host.
      auto* button = new TitleButton(parent, glyphs[c.name], parent != this);
      std::string name = c.name;
      connect(button, &QAbstractButton::clicked, this, [this, name] {
        if (Window* w = Live()) w->FireClick(name);
      });
      button->SetPicture(window_.Picture(c.name));
      widget = button;
    } else {
      widget = MakeControl(c, parent, frameIcon);
    }
    widget->setObjectName(ToQt(c.name));
    // Width comes from the Window, which Apply can later change; height always comes from the
    // definition.
    widget->setGeometry(c.x, c.y, window_.Width(c.name), c.height);
    widget->setEnabled(window_.Enabled(c.name));
    if (!c.tooltip.empty()) widget->setToolTip(ToQt(c.tooltip));
    // Registered before later controls are built, so they can find this one as their parent.
    widgets_[c.name] = widget;
    ApplyText(c, widget);
    widget->show();
  }
}

// Kinds not handled by the switch end up as an empty QWidget.
QWidget* QtWindowHost::MakeControl(const ControlDef& c, QWidget* parent, const QPixmap& frameIcon) {
  const bool skinned = window_.Definition().skinned;
  const std::string name = c.name;
  switch (c.kind) {
    case ControlKind::Frame: {
      auto* label = new QLabel(parent);
      // The icon is shown only in skinned windows. ApplyText skips Frame labels, so no text ever
      // replaces the icon.
      if (skinned)
        label->setPixmap(
            frameIcon.scaled(c.width, c.height, Qt::KeepAspectRatio, Qt::SmoothTransformation));
      return label;
    }
    case ControlKind::Label:
    case ControlKind::TransparentLabel: {
      auto* label = new QLabel(parent);
      label->setTextFormat(Qt::PlainText);
      label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      // A label inside a coloured strip reads in white.
      if (!c.parent.empty()) label->setStyleSheet("color: white;");
      return label;
    }
    case ControlKind::Button: {
      auto* button = new QPushButton(parent);
      if (skinned) button->setStyleSheet(kSkinnedButtonStyle);
      connect(button, &QPushButton::clicked, this, [this, name] {
        if (Window* w = Live()) w->FireClick(name);
      });
      return button;
    }
    case ControlKind::RadioButton: {
      auto* radio = new QRadioButton(parent);
      connect(radio, &QRadioButton::clicked, this, [this, name] {
        if (Window* w = Live()) w->FireClick(name);
      });
      return radio;
    }
    case ControlKind::EditBox: {
      auto* edit = new QLineEdit(parent);
      // Qt emits textEdited only for user edits, never for setText, so ApplyText's echo does not
      // feed back into the Window.
      connect(edit, &QLineEdit::textEdited, this, [this, name](const QString& text) {
        if (Window* w = Live()) w->SetText(name, FromQt(text));
      });
      return edit;
    }
    case ControlKind::PictureBox: {
      // A zero width, or holding other controls, makes the box a bar.
      bool bar = c.width == 0 || HoldsControls(window_.Definition(), c.name);
      auto* box = new PictureBox(parent, bar);
      box->SetPicture(window_.Picture(c.name));
      return box;
    }
    case ControlKind::SmallButton:
    case ControlKind::PictureButton:
    case ControlKind::Timer:
      break;  // built elsewhere
  }
  return new QWidget(parent);
}

void QtWindowHost::MakeTimer(const ControlDef& c) {
  auto* timer = new QTimer(this);
  std::string name = c.name;
  // The tick runs from a posted event, so the timer keeps ticking while a tick of its own has
  // a modal window open (Qt does not fire a timer whose timeout is still running).
  connect(timer, &QTimer::timeout, this, [this, timer, name] {
    // The posted call targets the timer, so Qt drops it if the timer is deleted first.
    QMetaObject::invokeMethod(
        timer,
        [this, name] {
          if (Window* w = Live()) w->FireTimer(name);
        },
        Qt::QueuedConnection);
  });
  // Registered before RestartTimer, which looks the timer up by name.
  timers_[c.name] = timer;
  RestartTimer(c.name);
}

void QtWindowHost::RestartTimer(const std::string& control) {
  auto it = timers_.find(control);
  if (it == timers_.end()) return;
  // A period of 0 or less stops the timer: 0 stops it, while 500 fires every 500 ms.
  int period = window_.TimerPeriod(control);
  if (period > 0)
    it->second->start(period);
  else
    it->second->stop();
}

void QtWindowHost::ApplyText(const ControlDef& c, QWidget* widget) {
  QString text = ToQt(window_.Text(c.name));
  // Widgets of other types, such as picture boxes and title buttons, take no text.
  if (auto* label = qobject_cast<QLabel*>(widget); label && c.kind != ControlKind::Frame) {
    label->setText(text);
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    // Typing writes the Window first; the echo must not move the cursor.
    if (edit->text() != text) edit->setText(text);
  } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
    button->setText(text);
  } else if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
    radio->setText(text);
  }
}

void QtWindowHost::Flush() {
  std::set<std::pair<std::string, Property>> changes;
  bool destroyed;
  {
    std::lock_guard lock(bridge_->mutex);
    // The swap takes the whole set and leaves an empty one. Changes arriving while Apply runs go
    // into the new set and post a new Flush.
    changes.swap(bridge_->dirty);
    bridge_->scheduled = false;
    destroyed = bridge_->destroyed;
  }
  if (destroyed) {
    // destroyReported is touched only on this thread, so it needs no lock. Once destroyed, pending
    // changes are dropped.
    if (bridge_->destroyReported) return;
    bridge_->destroyReported = true;
    for (auto& [name, timer] : timers_) timer->stop();
    if (shadow_) shadow_->hide();
    hide();
    if (onDestroyed_) onDestroyed_();
    return;
  }
  // Changes are applied in the set's order: by control name, then by property.
  for (const auto& [control, property] : changes) Apply(control, property);
}

void QtWindowHost::Apply(const std::string& control, Property property) {
  if (property == Property::Shadow) {
    ApplyShadow();
    return;
  }
  if (property == Property::Minimized) {
    showMinimized();
    return;
  }
  if (property == Property::TimerPeriod) {
    RestartTimer(control);
    return;
  }
  // Unknown names and timers, which have no widget, are ignored.
  const ControlDef* def = window_.Definition().Find(control);
  QWidget* widget = ControlWidget(control);
  if (!def || !widget) return;
  switch (property) {
    case Property::Text:
      ApplyText(*def, widget);
      break;
    case Property::Width:
      // A negative width from the Window is clamped to 0.
      widget->resize(std::max(0, window_.Width(control)), def->height);
      break;
    case Property::Enabled:
      widget->setEnabled(window_.Enabled(control));
      break;
    case Property::Picture:
      // Both casts are tried because either kind of widget can hold a picture.
      if (auto* box = dynamic_cast<PictureBox*>(widget)) box->SetPicture(window_.Picture(control));
      if (auto* button = dynamic_cast<TitleButton*>(widget))
        button->SetPicture(window_.Picture(control));
      break;
    default:
      break;
  }
}

void QtWindowHost::paintEvent(QPaintEvent*) {
  const WindowDef& def = window_.Definition();
  // Plain bordered windows keep Qt's default painting.
  if (!def.skinned && !def.borderless) return;
  QPainter p(this);
  // Shrunk by one pixel so the outline drawn with a one-pixel pen lands on the last column and
  // row: a 200 by 100 window draws a 199 by 99 rectangle.
  QRect r = rect().adjusted(0, 0, -1, -1);
  if (def.skinned) {
    p.fillRect(rect(), skin::kBackground);
    // A three-pixel accent strip across the top.
    p.fillRect(QRect(0, 0, width(), 3), skin::kAccent);
    p.setPen(skin::kAccent);
  } else {
    p.setPen(palette().color(QPalette::Mid));
  }
  p.drawRect(r);
}

void QtWindowHost::mousePressEvent(QMouseEvent* event) {
  if (!window_.Definition().borderless || event->button() != Qt::LeftButton)
    return QWidget::mousePressEvent(event);
  // A window manager moves the window itself; without one the window follows the mouse.
  if (windowHandle() && windowHandle()->startSystemMove()) return;
  dragging_ = true;
  // With the press at global (500,300) and the frame at (400,250), the offset is (100,50). Moving
  // the mouse to (520,310) places the frame at (420,260).
  dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void QtWindowHost::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) move(event->globalPosition().toPoint() - dragOffset_);
}

void QtWindowHost::mouseReleaseEvent(QMouseEvent* event) {
  // Cleared on every release, including after a system move.
  dragging_ = false;
  QWidget::mouseReleaseEvent(event);
}

void QtWindowHost::ApplyShadow() {
  auto layer = window_.Shadow();
  if (!layer) {
    // Deleting a null shadow_ does nothing, so a repeated removal is harmless.
    delete shadow_;
    shadow_ = nullptr;
    return;
  }
  // Created on the first visible layer and reused afterwards.
  if (!shadow_) shadow_ = new ShadowWidget(this);
  shadow_->Apply(*layer);
}

void QtWindowHost::ReportGeometry(std::optional<bool> visible) {
  Window* w = Live();
  if (!w) return;
  QRect frame = frameGeometry();
  // frameGeometry includes the window manager's decorations. showEvent and hideEvent pass
  // visibility explicitly instead of reading isVisible().
  w->ReportGeometry({frame.x(), frame.y(), frame.width(), frame.height(),
                     visible.value_or(isVisible()), isMaximized(), isMinimized()});
}

void QtWindowHost::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  ReportGeometry();
}

void QtWindowHost::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ReportGeometry();
}

void QtWindowHost::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ReportGeometry(true);
}

void QtWindowHost::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  ReportGeometry(false);
}

void QtWindowHost::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) ReportGeometry();
}

void QtWindowHost::closeEvent(QCloseEvent* event) {
  // Closing from the desktop (a window manager's close button, Alt+F4) destroys the window.
  if (Window* w = Live()) w->Destroy();
  event->accept();
}

}  // namespace brisklet::platform
