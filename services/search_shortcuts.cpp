/*
 * Maps each search shortcut to its dialog texts and to its target address; RunSearch chains the
 * two: input box, address, browser.
 */
#include "services/search_shortcuts.h"

#include "platform/codepage.h"

namespace brisklet::services {

using platform::Gbk;

SearchDialog DialogOf(SearchShortcut shortcut) {
  switch (shortcut) {
    case SearchShortcut::Magnet:
      return {Gbk("青梧磁力搜索"), Gbk("请输入需要搜索的磁力关键词")};
    case SearchShortcut::Video:
      return {Gbk("青梧影视解析"), Gbk("请输入影片地址【支持优酷丶爱奇艺丶腾讯视频等】")};
    case SearchShortcut::CloudSearch:
      // CloudSearch falls through to the shared return below.
      break;
  }
  return {Gbk("青梧百度云搜索"), Gbk("请输入需要搜索的百度云关键词")};
}

std::string SearchAddress(SearchShortcut shortcut, const app::Config& config,
                          std::string_view text) {
  // The defaults describe CloudSearch and the other two shortcuts replace host and affixes; e.g.
  // text abc with cloud_search set gives its origin + "/list-abc.html?from=1".
  const std::string* host = &config.cloudSearch;
  std::string before = "/list-", after = ".html?from=1";
  if (shortcut == SearchShortcut::Magnet) {
    host = &config.magnetSearch;
    before = "/s/";
    after.clear();
  } else if (shortcut == SearchShortcut::Video) {
    host = &config.maker;
    before = "/yingshi/?v=";
    after.clear();
  }
  std::string origin = config.OriginOf(*host);
  if (origin.empty()) return {};
  return origin + before + std::string(text) + after;
}

void RunSearch(SearchShortcut shortcut, const app::Config& config, platform::UiBackend& ui) {
  SearchDialog dialog = DialogOf(shortcut);
  auto text = ui.InputBox(dialog.prompt, dialog.title, "");
  // A cancelled dialog gives no value and opens nothing; an empty field still builds and opens an
  // address.
  if (!text) return;
  std::string address = SearchAddress(shortcut, config, *text);
  if (!address.empty()) ui.OpenUrl(address);
}

}  // namespace brisklet::services
