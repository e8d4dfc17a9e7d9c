/*
 * Keeps a window's control state and handlers behind one mutex and tells listeners of each change.
 * Each setter changes state under the lock, then calls Notify, which copies the listeners and
 * calls them unlocked, so a listener may read or write the window again; handler lookups likewise
 * copy the handler before running it. State exists only for controls the definition names, made
 * once in the constructor, so the set of names never changes. Destroy is guarded by an atomic flag
 * and posts to the window's queue so the thread showing it wakes.
 */
#include "platform/ui/window.h"

namespace brisklet::platform {

const ControlDef* WindowDef::Find(std::string_view control) const {
  // Linear search by name; the first control with the name wins, nullptr when none has it.
  for (const auto& c : controls)
    if (c.name == control) return &c;
  return nullptr;
}

// The queue is the constructing thread's until BindToCurrentThread replaces it with the opening
// thread's.
Window::Window(WindowDef def) : def_(std::move(def)), queue_(MessageQueue::OfCurrentThread()) {
  for (const auto& c : def_.controls) {
    State s;
    s.text = c.text;
    s.width = c.width;
    s.timerMs = c.timerMs;
    s.enabled = c.enabled;
    // emplace keeps the state of the first of two controls with the same name.
    state_.emplace(c.name, std::move(s));
  }
}

// Destroy does nothing on a second call, so an explicit Destroy earlier makes this a no-op.
Window::~Window() { Destroy(); }

std::string Window::Text(std::string_view control) const {
  std::lock_guard lock(mutex_);
  auto it = state_.find(control);
  return it == state_.end() ? std::string() : it->second.text;
}

void Window::SetText(std::string_view control, std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    auto it = state_.find(control);
    // Unknown controls return before Notify; a write of an unchanged value still notifies.
    if (it == state_.end()) return;
    it->second.text = std::string(text);
  }
  Notify(control, Property::Text);
}

int Window::Width(std::string_view control) const {
  std::lock_guard lock(mutex_);
  auto it = state_.find(control);
  return it == state_.end() ? 0 : it->second.width;
}

void Window::SetWidth(std::string_view control, int width) {
  {
    std::lock_guard lock(mutex_);
    auto it = state_.find(control);
    if (it == state_.end()) return;
    it->second.width = width;
  }
  Notify(control, Property::Width);
}

bool Window::Enabled(std::string_view control) const {
  std::lock_guard lock(mutex_);
  auto it = state_.find(control);
  // Unknown controls read as disabled, so FireClick ignores them.
  return it != state_.end() && it->second.enabled;
}

void Window::SetEnabled(std::string_view control, bool enabled) {
  {
    std::lock_guard lock(mutex_);
    auto it = state_.find(control);
    if (it == state_.end()) return;
    it->second.enabled = enabled;
  }
  Notify(control, Property::Enabled);
}

Bytes Window::Picture(std::string_view control) const {
  std::lock_guard lock(mutex_);
  auto it = state_.find(control);
  return it == state_.end() ? Bytes() : it->second.picture;
}

void Window::SetPicture(std::string_view control, Bytes image) {
  {
    std::lock_guard lock(mutex_);
    auto it = state_.find(control);
    if (it == state_.end()) return;
    it->second.picture = std::move(image);
  }
  Notify(control, Property::Picture);
}

int Window::TimerPeriod(std::string_view control) const {
  std::lock_guard lock(mutex_);
  auto it = state_.find(control);
  return it == state_.end() ? 0 : it->second.timerMs;
}

void Window::SetTimerPeriod(std::string_view control, int ms) {
  {
    std::lock_guard lock(mutex_);
    auto it = state_.find(control);
    if (it == state_.end()) return;
    it->second.timerMs = ms;
  }
  // HeadlessBackend restarts the control's timer when it hears TimerPeriod.
  Notify(control, Property::TimerPeriod);
}

void Window::OnCreate(Handler handler) {
  std::lock_guard lock(mutex_);
  onCreate_ = std::move(handler);
}

void Window::OnClick(std::string_view control, Handler handler) {
  std::lock_guard lock(mutex_);
  onClick_[std::string(control)] = std::move(handler);
}

void Window::OnTimer(std::string_view control, Handler handler) {
  std::lock_guard lock(mutex_);
  onTimer_[std::string(control)] = std::move(handler);
}

void Window::ReportGeometry(const WindowGeometry& geometry) {
  GeometryHandler h;
  {
    std::lock_guard lock(mutex_);
    // The geometry is stored even for a destroyed window, but the handler is then skipped; it runs
    // unlocked, so it may call Geometry.
    geometry_ = geometry;
    h = onGeometry_;
  }
  if (h && !IsDestroyed()) h(*this);
}

WindowGeometry Window::Geometry() const {
  std::lock_guard lock(mutex_);
  return geometry_;
}

void Window::OnGeometry(GeometryHandler handler) {
  std::lock_guard lock(mutex_);
  onGeometry_ = std::move(handler);
}

bool Window::HasGeometryHandler() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(onGeometry_);
}

void Window::SetShadow(const ShadowLayer& layer) {
  {
    std::lock_guard lock(mutex_);
    shadow_ = layer;
  }
  // Shadow changes carry an empty control name, as they belong to the window.
  Notify({}, Property::Shadow);
}

void Window::RemoveShadow() {
  {
    std::lock_guard lock(mutex_);
    // Removing an absent shadow sends no notification, while SetShadow always notifies.
    if (!shadow_) return;
    shadow_.reset();
  }
  Notify({}, Property::Shadow);
}

std::optional<ShadowLayer> Window::Shadow() const {
  std::lock_guard lock(mutex_);
  return shadow_;
}

Window::Handler Window::HandlerOf(const std::map<std::string, Handler, std::less<>>& handlers,
                                  std::string_view control) const {
  std::lock_guard lock(mutex_);
  auto it = handlers.find(control);
  // A copy is returned so the caller runs it without the lock; an empty Handler when none is set.
  return it == handlers.end() ? Handler() : it->second;
}

void Window::FireCreate() {
  Handler h;
  {
    std::lock_guard lock(mutex_);
    h = onCreate_;
  }
  if (h) h(*this);
}

void Window::FireClick(std::string_view control) {
  // Destroyed is checked first, then Enabled; an unknown control reads as disabled.
  if (IsDestroyed() || !Enabled(control)) return;
  if (auto h = HandlerOf(onClick_, control)) h(*this);
}

void Window::FireTimer(std::string_view control) {
  if (IsDestroyed()) return;
  if (auto h = HandlerOf(onTimer_, control)) h(*this);
}

void Window::Destroy() {
  // exchange lets only the first Destroy notify and post, whichever thread calls it.
  if (destroyed_.exchange(true)) return;
  // Listeners hear Destroyed on the calling thread, which need not be the window's.
  Notify({}, Property::Destroyed);
  // Wake the modal loop of the window's thread, wherever Destroy came from.
  Post([] {});
}

// Only notifies; no state records the minimized window.
void Window::Minimize() { Notify({}, Property::Minimized); }

void Window::BindToCurrentThread() {
  std::lock_guard lock(mutex_);
  queue_ = MessageQueue::OfCurrentThread();
}

void Window::Post(MessageQueue::Message message) {
  std::shared_ptr<MessageQueue> q;
  {
    std::lock_guard lock(mutex_);
    q = queue_;
  }
  // Posted outside the lock, to the queue of the thread last bound.
  q->Post(std::move(message));
}

int Window::AddListener(Listener listener) {
  std::lock_guard lock(mutex_);
  int id = nextListener_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void Window::RemoveListener(int id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

// Listeners run without the lock, so one may add or remove listeners, itself too; one removed
// meanwhile can still run once from the copy.
void Window::Notify(std::string_view control, Property property) {
  std::vector<Listener> copy;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, l] : listeners_) copy.push_back(l);
  }
  for (auto& l : copy) l(control, property);
}

}  // namespace brisklet::platform
