#pragma once
// The announcement file of the maker's server ("/AI.txt"): a GBK text holding the fields
// 公告栏【announcement】 and 版本号【version】; anything around them is ignored.
#include <string>
#include <string_view>

namespace brisklet::services {

// The program's own version, compared byte for byte with the file's.
inline constexpr std::string_view kOwnVersion = "V1.8";

struct AnnouncementFields {
  std::string announcement;  // empty when the field is missing
  std::string version;       // empty when the field is missing
};

AnnouncementFields ReadAnnouncementFile(std::string_view body);

}  // namespace brisklet::services
