#include "download/connection_gate.h"

#include <algorithm>
#include <utility>

#include "download/retry_after.h"

namespace brisklet::download {

ConnectionGate::Pass::Pass(Pass&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)), delivering_(other.delivering_) {}

ConnectionGate::Pass& ConnectionGate::Pass::operator=(Pass&& other) noexcept {
  if (this != &other) {
    Leave();
    gate_ = std::exchange(other.gate_, nullptr);
    delivering_ = other.delivering_;
  }
  return *this;
}

ConnectionGate::Pass::~Pass() { Leave(); }

void ConnectionGate::Pass::Delivering() {
  if (delivering_ || gate_ == nullptr) return;
  delivering_ = true;
  gate_->StartDelivering();
}

void ConnectionGate::Pass::Leave() {
  if (ConnectionGate* gate = std::exchange(gate_, nullptr)) gate->Leave(delivering_);
}

ConnectionGate::ConnectionGate(int connections) : ConnectionGate(connections, Timing()) {}

ConnectionGate::ConnectionGate(int connections, Timing timing)
    : most_(std::max(connections, 1)),
      timing_(timing),
      limit_(most_),
      lastChange_(Clock::now()),
      notBefore_(Clock::now()) {}

int ConnectionGate::Limit() const {
  std::lock_guard lock(lock_);
  return limit_;
}

int ConnectionGate::InFlight() const {
  std::lock_guard lock(lock_);
  return inFlight_;
}

bool ConnectionGate::MayEnter(Clock::time_point now) {
  if (now < notBefore_) return false;
  if (inFlight_ < limit_) return true;
  // At the limit with work waiting: after a quiet spell, try one connection more.
  if (limit_ < most_ && now - lastChange_ >= timing_.probeAfter) {
    limit_ += 1;
    lastChange_ = now;
    return true;
  }
  return false;
}

ConnectionGate::Pass ConnectionGate::Enter(const std::atomic<bool>& stop) {
  std::unique_lock lock(lock_);
  while (!MayEnter(Clock::now())) {
    if (stop) return {};
    // Stop() does not notify the gate: the bounded wait notices it.
    changed_.wait_for(lock, timing_.poll);
  }
  if (stop) return {};
  inFlight_ += 1;
  return Pass(this);
}

void ConnectionGate::StartDelivering() {
  {
    std::lock_guard lock(lock_);
    delivering_ += 1;
  }
  changed_.notify_all();  // undecided refusals learn that the server serves others
}

void ConnectionGate::Leave(bool delivering) {
  {
    std::lock_guard lock(lock_);
    inFlight_ -= 1;
    if (delivering) delivering_ -= 1;
  }
  changed_.notify_all();
}

void ConnectionGate::HoldOff(std::string_view retryAfter) {
  if (retryAfter.empty()) return;
  const auto delay = RetryAfterDelay(retryAfter, std::chrono::system_clock::now());
  if (!delay) return;
  notBefore_ = std::max(notBefore_, Clock::now() + std::min(*delay, timing_.retryAfterCap));
}

bool ConnectionGate::Refused(Pass& pass, int status, std::string_view retryAfter,
                             const std::atomic<bool>& stop) {
  if (!pass || !IsRefusal(status)) {
    pass.Leave();
    return false;
  }
  bool excused = false;
  {
    std::unique_lock lock(lock_);
    HoldOff(retryAfter);
    lastChange_ = Clock::now();
    // Were the others refused too, or is the server serving them? Wait until one of them
    // delivers, or every one still open is an undecided refusal as well.
    undecided_ += 1;
    while (delivering_ == 0 && inFlight_ > undecided_ && !stop)
      changed_.wait_for(lock, timing_.poll);
    undecided_ -= 1;
    excused = delivering_ > 0 && !stop;
    if (excused) {
      // The server takes what it serves now: the open connections not known to be refused,
      // this one aside.
      limit_ = std::min(limit_, std::max(1, inFlight_ - 1 - undecided_));
    }
  }
  pass.Leave();
  changed_.notify_all();
  return excused;
}

}  // namespace brisklet::download
