/*
 * Reads the [server] section of UTF-8 INI text into a ServerConfig. Texts shown to programs are
 * converted to GBK, and listen addresses, numbers and the store URL are each validated. The first
 * invalid value stops parsing, leaving its message in `error` and returning nullopt. At the end,
 * threads, connection limit, host names and trusted proxies are copied into each listener that is
 * set, so both listeners share them.
 */
#include "server/server_config.h"

#include <charconv>
#include <thread>

#include "platform/codepage.h"
#include "platform/ini_file.h"

namespace brisklet::server {

std::optional<ListenOptions> ParseListenAddress(std::string_view text) {
  // The last colon splits host from port. "[::1]:8080" gives host "::1" after the brackets are
  // removed. An unbracketed "::1:80" is rejected, and ":80" fails because of its empty host.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view host = text.substr(0, colon), port = text.substr(colon + 1);
  if (host.front() == '[') {
    // "[]" and a host with an opening bracket but no closing one are both rejected.
    if (host.size() < 3 || host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  int number = 0;
  // An empty port, "80x", "0" and "70000" all fail here.
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (ec != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535)
    return std::nullopt;
  ListenOptions options;
  options.host = std::string(host);
  options.port = static_cast<std::uint16_t>(number);
  return options;
}

std::optional<ServerConfig> ParseServerConfig(std::string_view text, std::string& error) {
  platform::IniText ini(text, platform::IniCharset::Utf8);
  // A missing key reads as "", so unset and empty mean the same for every setting below.
  auto value = [&](const char* key) { return ini.Value("server", key).value_or(""); };
  ServerConfig config;
  config.content.announcement = platform::Utf8ToGbk(value("announcement"));
  config.content.version = platform::Utf8ToGbk(value("version"));
  config.content.supportContact = platform::Utf8ToGbk(value("support_contact"));
  config.content.updateFile = value("update_file");
  if (config.content.version.empty()) {
    error = "version is empty: every program would end with the connection message";
    return std::nullopt;
  }
  if (const std::string listen = value("listen"); !listen.empty()) {
    config.plain = ParseListenAddress(listen);
    if (!config.plain) {
      error = "listen: expected host:port, got \"" + listen + "\"";
      return std::nullopt;
    }
  }
  if (const std::string listen = value("listen_tls"); !listen.empty()) {
    config.tls = ParseListenAddress(listen);
    if (!config.tls) {
      error = "listen_tls: expected host:port, got \"" + listen + "\"";
      return std::nullopt;
    }
    // Certificate and key are read only when listen_tls is set, and then both are required.
    config.tls->certFile = value("tls_cert");
    config.tls->keyFile = value("tls_key");
    if (config.tls->certFile.empty() || config.tls->keyFile.empty()) {
      error = "listen_tls needs tls_cert and tls_key";
      return std::nullopt;
    }
  }
  if (!config.plain && !config.tls) {
    error = "neither listen nor listen_tls is set";
    return std::nullopt;
  }
  // Answering threads: one per core unless set.
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // The core-count default stays unless the key has text. "0", "300" and "4x" are all rejected.
  if (const std::string text = value("threads"); !text.empty()) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), threads);
    if (ec != std::errc() || end != text.data() + text.size() || threads < 1 || threads > 256) {
      error = "threads: expected 1..256, got \"" + text + "\"";
      return std::nullopt;
    }
  }
  std::size_t maxConnections = ListenOptions{}.maxConnections;
  if (const std::string text = value("max_connections"); !text.empty()) {
    // Parsed as an unsigned size, so a leading minus fails as well as zero.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), maxConnections);
    if (ec != std::errc() || end != text.data() + text.size() || maxConnections < 1) {
      error = "max_connections: expected a positive number, got \"" + text + "\"";
      return std::nullopt;
    }
  }
  // Host names accepted in the Host header, separated by commas or spaces; none: any Host.
  std::vector<std::string> names;
  const std::string list = value("server_names");
  // Splits on commas, spaces and tabs. "a.com, b.com" yields two names, because the empty piece
  // between ',' and ' ' is skipped.
  for (std::size_t start = 0; start < list.size();) {
    const auto end = std::min(list.find_first_of(", \t", start), list.size());
    if (end > start) names.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  // "memory" and empty both leave `redis` unset, which selects the in-process store.
  if (const std::string store = value("store"); !store.empty() && store != "memory") {
    config.redis = ParseRedisUrl(store);
    if (!config.redis) {
      error = "store: expected memory or redis://HOST:PORT/DB, got \"" + store + "\"";
      return std::nullopt;
    }
  }
  // Read only when given; otherwise the struct's default of 3600 seconds stands.
  if (const std::string text = value("picture_ttl"); !text.empty()) {
    long seconds = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec != std::errc() || end != text.data() + text.size() || seconds < 1) {
      error = "picture_ttl: expected a positive number of seconds, got \"" + text + "\"";
      return std::nullopt;
    }
    config.pictureTtl = std::chrono::seconds(seconds);
  }
  std::vector<std::string> proxies;
  const std::string proxyList = value("trusted_proxies");
  for (std::size_t start = 0; start < proxyList.size();) {
    const auto end = std::min(proxyList.find_first_of(", \t", start), proxyList.size());
    if (end > start) proxies.push_back(proxyList.substr(start, end - start));
    start = end + 1;
  }
  // anyHost is set exactly when no server_names were listed.
  for (auto* listen : {&config.plain, &config.tls}) {
    if (!*listen) continue;
    (*listen)->trustedProxies = proxies;
    (*listen)->threads = threads;
    (*listen)->maxConnections = maxConnections;
    (*listen)->hostNames = names;
    (*listen)->anyHost = names.empty();
  }
  return config;
}

}  // namespace brisklet::server
