/*
 * Builds each service's request address from the scheme, the configured host, a fixed path and the
 * input appended as is, then fetches it and cuts the address from the answer. Lanzou's answer
 * comes through ApiPageFetch; the other two come through PageFetch and are converted with ToText.
 */
#include "intake/share_fetch.h"

#include "intake/share_answer.h"
#include "net/page_fetch.h"
#include "platform/bytes.h"

namespace brisklet::intake {
namespace {

std::string ServiceUrl(std::string_view scheme, const std::string& host, std::string_view path,
                       std::string_view input) {
  // An empty host gives an empty address, which each Fetch function checks so that nothing is
  // sent.
  if (host.empty()) return {};
  std::string url(scheme);
  url += host;
  url += path;
  url += input;
  return url;
}

}  // namespace

std::string BaiduRequestUrl(const app::Config& config, std::string_view query) {
  return ServiceUrl("http://", config.baiduParse, "/?", query);
}

std::string LanzouRequestUrl(const app::Config& config, std::string_view link) {
  return ServiceUrl("https://", config.lanzouApi, "/api/lanzou?url=", link);
}

std::string TianyiRequestUrl(const app::Config& config, std::string_view link) {
  return ServiceUrl("https://", config.tianyiApi, "/189/api.php?url=", link);
}

std::string FetchBaiduAddress(const app::Config& config, std::string_view query) {
  std::string url = BaiduRequestUrl(config, query);
  if (url.empty()) return {};
  return CutBaiduAddress(ToText(net::PageFetch(url)));
}

std::string FetchLanzouAddress(const app::Config& config, std::string_view link) {
  std::string url = LanzouRequestUrl(config, link);
  if (url.empty()) return {};
  return CutLanzouAddress(net::ApiPageFetch(url));
}

std::string FetchTianyiAddress(const app::Config& config, std::string_view link) {
  std::string url = TianyiRequestUrl(config, link);
  if (url.empty()) return {};
  return CutTianyiAddress(ToText(net::PageFetch(url)));
}

}  // namespace brisklet::intake
