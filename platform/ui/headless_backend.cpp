/*
 * Runs windows, timers and the thread's message queue without a display, and stands in for a
 * person through hooks that tests set. Every wait goes through Turn. It sleeps on the current
 * thread's message queue until the nearest timer is due or the limit passes, then dispatches
 * messages and runs each due timer once. RunModal, RunEventLoop and RunUntil differ only in when
 * they stop. A window's timer controls become backend timers through a listener that AttachTimers
 * adds and DetachTimers removes, so TimerPeriod changes and destruction restart or drop them.
 * Shared state sits under mutex_, and each hook or tick is copied out under the lock and called
 * after it is released, so a callback may call back into the backend.
 */
#include "platform/ui/headless_backend.h"

#include <algorithm>

namespace brisklet::platform {

using Clock = std::chrono::steady_clock;

void HeadlessBackend::Turn(std::chrono::milliseconds limit) {
  auto queue = MessageQueue::OfCurrentThread();
  // The wait starts at the limit and is cut to the time left until the earliest timer, e.g. a 50
  // ms limit with a timer due in 12 ms waits 12 ms; an overdue timer gives zero.
  auto wait = std::chrono::duration_cast<Clock::duration>(limit);
  {
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    for (auto& [id, t] : timers_)
      wait = std::min(wait, std::max(Clock::duration::zero(), t.due - now));
  }
  // A zero wait skips the sleep; DispatchPending still runs whatever is already queued.
  if (wait > Clock::duration::zero()) queue->WaitForMessage(wait);
  queue->DispatchPending();
  // Run the timers due now, each once, one at a time: a tick may stop or start timers, or
  // open a modal window whose own loop runs the timers meanwhile.
  std::vector<int> due;
  {
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    for (auto& [id, t] : timers_)
      if (t.due <= now) due.push_back(id);
  }
  for (int id : due) {
    std::function<void()> tick;
    {
      std::lock_guard lock(mutex_);
      auto it = timers_.find(id);
      // A tick earlier in this turn may have stopped this timer, or restarted it under a new id,
      // or a nested modal loop may already have run and rescheduled it; each case is skipped.
      if (it == timers_.end() || it->second.due > Clock::now()) continue;
      // The next due time counts from now, not from the old due time, so a late tick brings no
      // catch-up ticks: a 100 ms timer run 30 ms late next fires 100 ms after this run.
      it->second.due = Clock::now() + std::chrono::milliseconds(it->second.periodMs);
      tick = it->second.tick;
    }
    tick();
  }
}

// Removes the listeners AttachTimers put on windows still attached, so none calls back into the
// freed backend.
HeadlessBackend::~HeadlessBackend() {
  std::lock_guard lock(mutex_);
  for (auto& [window, attached] : attached_) window->RemoveListener(attached.listener);
}

void HeadlessBackend::AttachTimers(Window& window) {
  // The listener may run on whichever thread changes the window; Destroyed drops the window's
  // timers, and properties other than TimerPeriod are ignored.
  int listener = window.AddListener([this, &window](std::string_view control, Property property) {
    if (property == Property::Destroyed) {
      DetachTimers(window);
      return;
    }
    if (property != Property::TimerPeriod) return;
    std::lock_guard lock(mutex_);
    // A copy of this listener taken by Window::Notify may still run after DetachTimers removed it;
    // the check keeps RestartControlTimerLocked from re-creating the window's entry.
    if (attached_.count(&window)) RestartControlTimerLocked(window, std::string(control));
  });
  std::lock_guard lock(mutex_);
  attached_[&window].listener = listener;
  // Each Timer control of the definition gets a backend timer with the period the window holds
  // now; a period of 0 leaves it without one.
  for (const auto& c : window.Definition().controls)
    if (c.kind == ControlKind::Timer) RestartControlTimerLocked(window, c.name);
}

// A second call, or one for a window never attached, finds nothing and returns.
void HeadlessBackend::DetachTimers(Window& window) {
  std::lock_guard lock(mutex_);
  auto it = attached_.find(&window);
  if (it == attached_.end()) return;
  for (auto& [control, id] : it->second.timers) timers_.erase(id);
  window.RemoveListener(it->second.listener);
  attached_.erase(it);
}

void HeadlessBackend::RestartControlTimerLocked(Window& window, const std::string& control) {
  auto& ids = attached_[&window].timers;
  // The old timer goes first, so a period change restarts the countdown from now: changing 1000 ms
  // to 500 ms fires 500 ms after the change.
  if (auto old = ids.find(control); old != ids.end()) {
    timers_.erase(old->second);
    ids.erase(old);
  }
  int period = window.TimerPeriod(control);
  // A period of 0 or below leaves the control without a timer until its period is set again.
  if (period <= 0 || window.IsDestroyed()) return;
  ids[control] = StartTimerLocked(period, [&window, control] { window.FireTimer(control); });
}

// Timers are attached before the create event, so a create handler's TimerPeriod change reaches
// the listener; geometry and the show hook follow, each skipped once a handler destroyed the
// window.
void HeadlessBackend::RunModal(Window& window) {
  window.BindToCurrentThread();
  AttachTimers(window);
  window.FireCreate();
  // Shown after its create event, at a fixed place of a virtual screen.
  if (!window.IsDestroyed()) {
    const WindowDef& def = window.Definition();
    window.ReportGeometry({kShownX, kShownY, def.width, def.height, true, false, false});
  }
  std::function<void(Window&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = onShow_;
  }
  if (hook && !window.IsDestroyed()) hook(window);
  while (!window.IsDestroyed()) Turn(std::chrono::milliseconds(50));
  DetachTimers(window);
}

// Unlike RunModal, the timers stay attached after return; the Destroyed listener detaches them.
void HeadlessBackend::LoadHidden(Window& window) {
  window.BindToCurrentThread();
  AttachTimers(window);
  window.FireCreate();
}

int HeadlessBackend::RunEventLoop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // The quit code is cleared when read, so a later RunEventLoop runs until the next Quit.
      if (quitCode_) {
        int code = *quitCode_;
        quitCode_.reset();
        return code;
      }
    }
    Turn(std::chrono::milliseconds(50));
  }
}

void HeadlessBackend::Quit(int code) {
  {
    std::lock_guard lock(mutex_);
    quitCode_ = code;
  }
  // The empty message wakes a Turn waiting on this thread's queue, so the loop notices the code at
  // once.
  MessageQueue::OfCurrentThread()->Post([] {});
}

// Each turn waits at most 10 ms or what remains, e.g. 25 ms gives turns of 10, 10 and 5 ms; done
// is checked before the deadline, so a condition met in the last turn still gives true.
bool HeadlessBackend::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (!done()) {
    auto now = Clock::now();
    if (now >= end) return false;
    Turn(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(end - now),
                  std::chrono::milliseconds(10)));
  }
  return true;
}

int HeadlessBackend::StartTimer(int periodMs, std::function<void()> tick) {
  std::lock_guard lock(mutex_);
  return StartTimerLocked(periodMs, std::move(tick));
}

int HeadlessBackend::StartTimerLocked(int periodMs, std::function<void()> tick) {
  // Periods below 1 ms become 1 ms; ids count up from 1 and are not reused.
  periodMs = std::max(periodMs, 1);
  int id = nextTimer_++;
  timers_[id] =
      Timer{periodMs, Clock::now() + std::chrono::milliseconds(periodMs), std::move(tick)};
  return id;
}

void HeadlessBackend::StopTimer(int id) {
  std::lock_guard lock(mutex_);
  timers_.erase(id);
}

// The icon counts as shown and the handler is kept even when SetTrayAvailable(false) makes the
// call report no tray.
bool HeadlessBackend::ShowTrayIcon(const Bytes&, const std::string& tooltip,
                                   std::function<void(TrayEvent)> onEvent) {
  std::lock_guard lock(mutex_);
  trayShown_ = true;
  trayTooltip_ = tooltip;
  trayHandler_ = std::move(onEvent);
  return trayAvailable_;
}

void HeadlessBackend::SetTrayAvailable(bool available) {
  std::lock_guard lock(mutex_);
  trayAvailable_ = available;
}

void HeadlessBackend::ClickTray(TrayEvent event) {
  std::function<void(TrayEvent)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = trayHandler_;
  }
  if (handler) handler(event);
}

std::size_t HeadlessBackend::PopupMenu(const Menu& menu) {
  std::function<std::size_t(const Menu&)> chooser;
  {
    std::lock_guard lock(mutex_);
    chooser = onMenu_;
  }
  // Without a chooser nothing is chosen; a choice the menu reports as not enabled becomes 0.
  if (!chooser) return 0;
  std::size_t chosen = chooser(menu);
  return menu.Enabled(chosen) ? chosen : 0;
}

MessageAnswer HeadlessBackend::MessageBox(const std::string& text, const std::string& caption,
                                          MessageButtons buttons) {
  // Every message is recorded, answered by a hook or not; without one, Yes/No buttons answer No
  // and others Ok.
  ShownMessage shown{text, caption, buttons};
  std::function<MessageAnswer(const ShownMessage&)> answer;
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(shown);
    answer = onMessage_;
  }
  if (answer) return answer(shown);
  return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
}

std::optional<std::string> HeadlessBackend::InputBox(const std::string& prompt, const std::string&,
                                                     const std::string&) {
  std::function<std::optional<std::string>(const std::string&)> answer;
  {
    std::lock_guard lock(mutex_);
    answer = onInput_;
  }
  // Only the prompt reaches the hook; title and initial text are ignored, and without a hook the
  // box counts as cancelled.
  return answer ? answer(prompt) : std::nullopt;
}

std::string HeadlessBackend::ClipboardText() {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

void HeadlessBackend::SetClipboardText(const std::string& text) {
  std::lock_guard lock(mutex_);
  clipboard_ = text;
}

void HeadlessBackend::OpenUrl(const std::string& url) {
  std::lock_guard lock(mutex_);
  urls_.push_back(url);
}

void HeadlessBackend::Notify(const Notification& notification) {
  std::lock_guard lock(mutex_);
  notifications_.push_back(notification);
}

void HeadlessBackend::PlayWave(const Bytes&) {
  std::lock_guard lock(mutex_);
  // Only counts clips; nothing is played.
  ++soundsPlayed_;
}

void HeadlessBackend::OnShow(std::function<void(Window&)> hook) {
  std::lock_guard lock(mutex_);
  onShow_ = std::move(hook);
}

void HeadlessBackend::OnMenu(std::function<std::size_t(const Menu&)> chooser) {
  std::lock_guard lock(mutex_);
  onMenu_ = std::move(chooser);
}

void HeadlessBackend::OnMessageBox(std::function<MessageAnswer(const ShownMessage&)> answer) {
  std::lock_guard lock(mutex_);
  onMessage_ = std::move(answer);
}

void HeadlessBackend::OnInputBox(
    std::function<std::optional<std::string>(const std::string&)> answer) {
  std::lock_guard lock(mutex_);
  onInput_ = std::move(answer);
}

int HeadlessBackend::SoundsPlayed() const {
  std::lock_guard lock(mutex_);
  return soundsPlayed_;
}

std::vector<HeadlessBackend::ShownMessage> HeadlessBackend::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> HeadlessBackend::OpenedUrls() const {
  std::lock_guard lock(mutex_);
  return urls_;
}

std::vector<Notification> HeadlessBackend::Notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

bool HeadlessBackend::TrayShown() const {
  std::lock_guard lock(mutex_);
  return trayShown_;
}

std::string HeadlessBackend::TrayTooltip() const {
  std::lock_guard lock(mutex_);
  return trayTooltip_;
}

}  // namespace brisklet::platform
