#include "platform/native_path.h"

#include "platform/codepage.h"

namespace brisklet::platform {

std::string NameInPath(std::string_view gbkName) { return GbkToUtf8(gbkName); }

std::string PathForDisplay(std::string_view nativePath) { return Utf8ToGbk(nativePath); }

}  // namespace brisklet::platform
