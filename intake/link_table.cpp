/*
 * Builds the two ordered route tables from the configured host patterns and the fixed extensions,
 * and classifies a text by the first entry it contains. The two tables differ only in where ".mp4"
 * stands.
 */
#include "intake/link_table.h"

#include "text/text_search.h"

namespace brisklet::intake {
namespace {

const std::vector<std::string>& ExtensionsBeforeHosts() {
  static const std::vector<std::string> extensions = {".exe", ".rar", ".zip", ".7z", ".png"};
  return extensions;
}

}  // namespace

bool ContainsIgnoringCase(std::string_view text, std::string_view pattern) {
  // An unset pattern in brisklet.conf must not catch every text.
  return !pattern.empty() && text::ContainsIgnoreCase(text, pattern);
}

std::vector<LinkPattern> ClipboardPatterns(const app::Config& config) {
  // Baidu's host comes first in both tables, so a Baidu link holding ".zip" still takes the share
  // route.
  std::vector<LinkPattern> table = {{config.baiduPattern, Route::BaiduShare}};
  for (const auto& extension : ExtensionsBeforeHosts())
    table.push_back({extension, Route::DirectLink});
  table.push_back({config.lanzouPattern, Route::LanzouShare});
  table.push_back({config.tianyiPattern, Route::TianyiShare});
  // ".mp4" is last here, so a Lanzou or Tianyi link whose text also holds ".mp4" takes its share
  // route from the clipboard but the direct route in the parser's table.
  table.push_back({".mp4", Route::DirectLink});
  return table;
}

std::vector<LinkPattern> ParserPatterns(const app::Config& config) {
  std::vector<LinkPattern> table = {{config.baiduPattern, Route::BaiduShare}};
  for (const auto& extension : ExtensionsBeforeHosts())
    table.push_back({extension, Route::DirectLink});
  table.push_back({".mp4", Route::DirectLink});
  table.push_back({config.lanzouPattern, Route::LanzouShare});
  table.push_back({config.tianyiPattern, Route::TianyiShare});
  return table;
}

Route Classify(std::string_view text, const std::vector<LinkPattern>& patterns) {
  for (const auto& pattern : patterns)
    if (ContainsIgnoringCase(text, pattern.text)) return pattern.route;
  return Route::None;
}

}  // namespace brisklet::intake
