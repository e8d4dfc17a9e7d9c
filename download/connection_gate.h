#pragma once
// How many connections a job keeps open at once against a server that limits them. Many
// servers answer a client's connections beyond a few with 503 (or 429) while serving the rest;
// a job that treats those refusals as failures either hammers the server or burns its retry
// budget and gives up on a file it could have had.
//
// The rule: every attempt holds a Pass from Enter() while its request runs. A refusal (503 or
// 429) while another connection of the job is delivering bytes means the server is at its
// limit: the job's limit drops to the connections still open and not refused, the refused
// attempt does not count toward giving up, and its piece waits in Enter() until a slot frees.
// A refusal while no other connection delivers is an ordinary failed attempt (a server that
// refuses everything still fails by the retry rules); while others are still waiting for their
// first byte, the verdict waits for them. After `probeAfter` without a refusal, one more
// connection is tried, up to the job's thread count. A Retry-After on a refusal holds every new
// request of the job until then, capped at `retryAfterCap`.
//
// Thread-safe; Enter() and Refused() block, and give up within `poll` of the stop flag rising.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

namespace brisklet::download {

class ConnectionGate {
 public:
  using Clock = std::chrono::steady_clock;

  struct Timing {
    std::chrono::milliseconds probeAfter{5000};  // quiet time before one more connection
    std::chrono::milliseconds retryAfterCap{30000};
    std::chrono::milliseconds poll{20};  // how soon a waiting worker sees the stop flag
  };

  // One attempt's place in the gate; leaves it when destroyed. Empty (false) when Enter()
  // was stopped. Move-only.
  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& other) noexcept;
    Pass& operator=(Pass&& other) noexcept;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass();

    explicit operator bool() const { return gate_ != nullptr; }
    // The reply is bringing file data: the server serves this connection. Cheap after the
    // first call; called from the attempt's own thread.
    void Delivering();

   private:
    friend class ConnectionGate;
    explicit Pass(ConnectionGate* gate) : gate_(gate) {}
    void Leave();
    ConnectionGate* gate_ = nullptr;
    bool delivering_ = false;
  };

  // `connections`: the most the job ever opens (its thread count), at least 1.
  explicit ConnectionGate(int connections);
  ConnectionGate(int connections, Timing timing);
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  // Waits until the job may open one more connection and no Retry-After holds it back; an
  // empty pass when `stop` rose first.
  [[nodiscard]] Pass Enter(const std::atomic<bool>& stop);

  // The attempt of `pass` ended in a reply of `status` (its Retry-After value, empty when
  // none). True when it was a refusal by a server at its connection limit: the attempt does
  // not count, and the caller enters again (Enter waits for a free slot). False for anything
  // else, the caller's retry rule applies. Either way the pass is left.
  [[nodiscard]] bool Refused(Pass& pass, int status, std::string_view retryAfter,
                             const std::atomic<bool>& stop);

  static bool IsRefusal(int status) { return status == 503 || status == 429; }

  int Limit() const;
  int InFlight() const;

 private:
  void Leave(bool delivering);
  void StartDelivering();
  void HoldOff(std::string_view retryAfter);  // under lock_
  bool MayEnter(Clock::time_point now);       // under lock_; raises the limit when a probe is due

  const int most_;
  const Timing timing_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  int limit_;
  int inFlight_ = 0;              // passes held, undecided refusals included
  int delivering_ = 0;            // of them, the ones whose reply brings data
  int undecided_ = 0;             // of them, refusals waiting for the verdict
  Clock::time_point lastChange_;  // the last refusal or raise of the limit
  Clock::time_point notBefore_;   // Retry-After: no new connection before this
};

}  // namespace brisklet::download
