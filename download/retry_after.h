#pragma once
// Retry-After: how long a server that refused a request (503, 429) asks the client to wait.
#include <chrono>
#include <optional>
#include <string_view>

namespace brisklet::download {

// The wait a Retry-After value asks for, counted from `now`: delta seconds ("120") or an HTTP
// date in any of the three forms a recipient must read ("Sun, 06 Nov 1994 08:49:37 GMT", the
// obsolete "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994"). A date already
// past asks for no wait. nullopt when the value is neither; a huge delta is held to a day, so
// that adding it to a clock never overflows (the caller caps the wait far below that anyway).
std::optional<std::chrono::milliseconds> RetryAfterDelay(std::string_view value,
                                                         std::chrono::system_clock::time_point now);

}  // namespace brisklet::download
