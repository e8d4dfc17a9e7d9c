/*
 * Keeps cookies in one process-wide map from host to a list, guarded by a single mutex that each
 * public function holds for its whole run. StoreCookie and CookiesFor both key by HostOf, so
 * addresses that differ only in scheme, port, path or credentials share one jar.
 */
#include "platform/http/cookie_store.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/http/request_text.h"

namespace brisklet::platform::http {
namespace {

struct Cookie {
  std::string name;
  std::string value;
  bool secure = false;
};
using Jar = std::vector<Cookie>;

struct Store {
  std::mutex mutex;
  std::map<std::string, Jar> byHost;
};

Store& TheStore() {
  // The store is a heap object that is never deleted, so no destructor runs for it at exit.
  static auto* store = new Store;  // lives as long as the process
  return *store;
}

// The host of an address, lower-cased, without scheme, credentials, port, path.
std::string HostOf(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (!url.empty() && url.front() == '[') {
    // A bracketed IPv6 literal keeps its brackets and loses only what follows ']': "[::1]:8080"
    // gives "[::1]".
    url = url.substr(0, url.find(']') + 1);
  } else {
    url = url.substr(0, url.find(':'));
  }
  std::string host(url);
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return host;
}

}  // namespace

void StoreCookie(std::string_view url, std::string_view name, std::string_view value, bool secure) {
  if (name.empty() || HasLineBreakOrNul(name) || HasLineBreakOrNul(value)) return;
  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  Jar& jar = store.byHost[HostOf(url)];
  // Names compare with case, so "A" and "a" are two separate cookies.
  auto same = std::find_if(jar.begin(), jar.end(), [&](const Cookie& c) { return c.name == name; });
  if (value.empty()) {
    if (same != jar.end()) jar.erase(same);
  } else if (same != jar.end()) {
    same->value = std::string(value);
    same->secure = secure;
  } else {
    jar.push_back({std::string(name), std::string(value), secure});
  }
}

std::string CookiesFor(std::string_view url) {
  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  auto it = store.byHost.find(HostOf(url));
  if (it == store.byHost.end()) return {};
  // The scheme matters only for secure cookies; the jar lookup above ignores it.
  const bool https = IsHttpsUrl(url);
  std::string text;
  for (const Cookie& c : it->second) {
    if (c.secure && !https) continue;
    if (!text.empty()) text += "; ";
    text += c.name + "=" + c.value;
  }
  return text;
}

void ClearCookieStore() {
  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  store.byHost.clear();
}

}  // namespace brisklet::platform::http
