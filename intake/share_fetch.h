#pragma once
// The three parse services, asked without any window. Each fetch sends its input to its
// service (the host comes from brisklet.conf) and cuts the direct address out of the answer
// (intake/share_answer.h). Blocks its thread for the exchange; any thread.
//
// A service that is not configured (empty host) is not asked: the address is empty at once.
#include <string>
#include <string_view>

#include "app/core/config.h"

namespace brisklet::intake {

// The request addresses; empty when the service is not configured. `input` is appended
// unencoded.
std::string BaiduRequestUrl(const app::Config& config, std::string_view query);
std::string LanzouRequestUrl(const app::Config& config, std::string_view link);
std::string TianyiRequestUrl(const app::Config& config, std::string_view link);

// The direct address, or the empty text (service not configured, not reachable, no address in
// its answer).
std::string FetchBaiduAddress(const app::Config& config, std::string_view query);
std::string FetchLanzouAddress(const app::Config& config, std::string_view link);
std::string FetchTianyiAddress(const app::Config& config, std::string_view link);

}  // namespace brisklet::intake
