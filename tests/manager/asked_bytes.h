#pragma once
// How many bytes of a file the ranged requests of a run asked for, overlaps counted once: a
// continued run asks for no more than what was not kept.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_server.h"

namespace brisklet::manager {

// The requests of `log` from `from` on, less those `skip` names (a probe, a refusal); an end
// past the file's is clipped as the server clips it (HTTP's rule).
inline std::int64_t AskedBytes(const std::vector<test::Request>& log, std::size_t from,
                               std::int64_t size,
                               const std::function<bool(const test::Request&)>& skip) {
  std::vector<std::pair<std::int64_t, std::int64_t>> asked;
  for (std::size_t i = from; i < log.size(); ++i) {
    const std::string range = log[i].Header("Range");
    if (range.empty() || skip(log[i])) continue;
    const std::size_t dash = range.find('-');
    asked.emplace_back(std::stoll(range.substr(6, dash - 6)),
                       std::min<std::int64_t>(size - 1, std::stoll(range.substr(dash + 1))));
  }
  std::sort(asked.begin(), asked.end());
  std::int64_t covered = 0, end = -1;
  for (const auto& [first, last] : asked) {
    if (last > end) covered += last - std::max(first - 1, end);
    end = std::max(end, last);
  }
  return covered;
}

}  // namespace brisklet::manager
