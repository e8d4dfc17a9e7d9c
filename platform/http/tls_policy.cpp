#include "platform/http/tls_policy.h"

#include <mutex>

namespace brisklet::platform::http {
namespace {

struct PolicyHolder {
  std::mutex mutex;
  TlsPolicy policy;
};

PolicyHolder& Holder() {
  static auto* holder = new PolicyHolder;  // lives as long as the process: exchanges may run late
  return *holder;
}

}  // namespace

void SetTlsPolicy(TlsPolicy policy) {
  PolicyHolder& h = Holder();
  std::lock_guard lock(h.mutex);
  h.policy = std::move(policy);
}

TlsPolicy CurrentTlsPolicy() {
  PolicyHolder& h = Holder();
  std::lock_guard lock(h.mutex);
  return h.policy;
}

}  // namespace brisklet::platform::http
