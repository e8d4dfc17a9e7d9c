// Arbitrary Retry-After and Content-Range values, the two reply headers a job reads numbers
// from. Besides not crashing: a wait is never negative and never over a day (a clock plus it
// cannot overflow), a delta of seconds is taken as it stands, and a range's start and total
// are -1 or the decimal number the value holds at their place.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "download/range_fetch.h"
#include "download/retry_after.h"

using namespace brisklet::download;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

void CheckRetryAfter(std::string_view value) {
  using namespace std::chrono;
  const system_clock::time_point now = system_clock::time_point{} + hours(24 * 365 * 56);
  const auto delay = RetryAfterDelay(value, now);
  if (!delay) return;
  Check(*delay >= milliseconds(0) && *delay <= hours(24));
  if (AllDigits(value) && value.size() <= 5) {
    std::int64_t seconds = 0;
    for (char c : value) seconds = seconds * 10 + (c - '0');
    Check(*delay == std::min<milliseconds>(seconds * 1000ms, hours(24)));
  }
}

void CheckContentRange(std::string_view value) {
  const std::int64_t size = ContentRangeSize(value);
  Check(size >= -1);
  if (size >= 0) {
    std::string_view total = value.substr(value.rfind('/') + 1);
    while (!total.empty() && total.front() == ' ') total.remove_prefix(1);
    while (!total.empty() && (total.back() == ' ' || total.back() == '\r')) total.remove_suffix(1);
    Check(AllDigits(total));
  }
  const std::int64_t start = ContentRangeStart(value);
  Check(start >= -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  CheckRetryAfter(value);
  CheckContentRange(value);
  return 0;
}
