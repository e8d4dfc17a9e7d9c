/*
 * Turns a GBK name into the UTF-8 bytes the file system uses.
 */
#include "platform/native_path.h"

#include "platform/codepage.h"

namespace brisklet::platform {

std::string NameInPath(std::string_view gbkName) { return GbkToUtf8(gbkName); }

}  // namespace brisklet::platform
