/*
 * Pulls the announcement and the version out of a fetched file body, each as the text between its
 * GBK opening marker and the shared closing bracket.
 */
#include "services/announcement_file.h"

#include "platform/codepage.h"
#include "text/text_cut.h"

namespace brisklet::services {

AnnouncementFields ReadAnnouncementFile(std::string_view body) {
  static const std::string announcementOpen = platform::Gbk("公告栏【");
  static const std::string versionOpen = platform::Gbk("版本号【");
  // One closing marker serves both fields.
  static const std::string close = platform::Gbk("】");
  return {text::TextBetween(body, announcementOpen, close),
          text::TextBetween(body, versionOpen, close)};
}

}  // namespace brisklet::services
