#pragma once
// Character sets of pages: the one a response names in its Content-Type, and page bytes read as
// text in the system's GBK.
#include <optional>
#include <string>
#include <string_view>

namespace brisklet::platform::http {

// The charset parameter of a Content-Type value ("text/html; charset=utf-8" gives "utf-8");
// empty when there is none.
std::string CharsetOfContentType(std::string_view contentType);

// Whether a charset name means the system's own code page 936: gb2312, gbk, cp936 and x-gbk,
// in any letter case. Pages declaring gb2312 are GBK in practice (and GBK is what browsers and
// the platform the program was made for read them as); strict GB2312 would lose every
// character outside it.
bool IsSystemCharset(std::string_view charset);

// Page bytes as GBK text: unchanged for the system's charset, else converted from `charset`
// (a UTF-8 byte-order mark at the start is dropped first when the charset is UTF-8). nullopt
// when the charset is unknown.
std::optional<std::string> PageTextToGbk(std::string_view bytes, std::string_view charset);

// The bytes without a leading UTF-8 byte-order mark.
std::string_view DropUtf8Bom(std::string_view bytes);

}  // namespace brisklet::platform::http
