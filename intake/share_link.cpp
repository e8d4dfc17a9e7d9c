/*
 * Turns a typed link and password into the input its service expects and resolves it without a
 * window. The link is classified by the parser table, and direct links or unrecognised text stop
 * at once. A share whose host is unset stops with the configuration key named. Otherwise the
 * composed input is fetched, and the outcome is set by whether an address came back.
 */
#include "intake/share_link.h"

#include "intake/share_fetch.h"
#include "platform/codepage.h"
#include "text/text_cut.h"

namespace brisklet::intake {
namespace {

const std::string& ServiceHost(Route route, const app::Config& config) {
  static const std::string none;
  if (route == Route::BaiduShare) return config.baiduParse;
  if (route == Route::LanzouShare) return config.lanzouApi;
  if (route == Route::TianyiShare) return config.tianyiApi;
  // none is static, so the returned reference outlives the call.
  return none;
}

const char* ServiceKey(Route route) {
  if (route == Route::BaiduShare) return "baidu_parse";
  if (route == Route::LanzouShare) return "lanzou_api";
  // Any route but the two above names tianyi_api; only share routes reach here, since
  // ResolveShareLink returns earlier for the others.
  return "tianyi_api";
}

}  // namespace

std::string ComposeShareInput(Route route, const app::Config& config, std::string_view link,
                              std::string_view password) {
  std::string input;
  switch (route) {
    case Route::BaiduShare:
      // For example, with prefix "s/" the link "x/s/abc" gives "share=abc&pwd=" followed by the
      // password.
      input = "share=" + text::TextRightOf(link, config.baiduSharePrefix) + "&pwd=";
      input += password;
      return input;
    case Route::TianyiShare:
      input = std::string(link) + "&password=";
      input += password;
      return input;
    default:
      return std::string(link);
  }
}

ShareResolution ResolveShareLink(const app::Config& config, std::string_view link,
                                 std::string_view password) {
  ShareResolution result;
  result.route = Classify(link, ParserPatterns(config));
  if (result.route == Route::None || result.route == Route::DirectLink) {
    result.outcome = ShareOutcome::NotAShareLink;
    result.message = platform::Gbk("不是分享链接");
    return result;
  }
  if (ServiceHost(result.route, config).empty()) {
    result.outcome = ShareOutcome::NotConfigured;
    result.message = platform::Gbk("解析服务未配置（brisklet.conf 的 ") + ServiceKey(result.route) +
                     platform::Gbk("）");
    return result;
  }
  std::string input = ComposeShareInput(result.route, config, link, password);
  if (result.route == Route::BaiduShare) result.address = FetchBaiduAddress(config, input);
  if (result.route == Route::LanzouShare) result.address = FetchLanzouAddress(config, input);
  if (result.route == Route::TianyiShare) result.address = FetchTianyiAddress(config, input);
  if (result.address.empty()) {
    result.outcome = ShareOutcome::NoAddress;
    result.message = platform::Gbk("解析服务没有给出下载地址");
    return result;
  }
  result.outcome = ShareOutcome::Resolved;
  return result;
}

}  // namespace brisklet::intake
