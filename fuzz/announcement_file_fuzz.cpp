// ReadAnnouncementFile on any bytes: both fields are pieces of the input.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/announcement_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto fields = brisklet::services::ReadAnnouncementFile(body);
  if (fields.announcement.size() > size || fields.version.size() > size) std::abort();
  if (!fields.version.empty() && body.find(fields.version) == std::string_view::npos) std::abort();
  return 0;
}
