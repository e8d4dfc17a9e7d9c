/*
 * Finds the charset a Content-Type names and turns page bytes into GBK text. PageTextToGbk passes
 * bytes through unchanged for the code page 936 names IsSystemCharset knows. It strips a UTF-8
 * byte-order mark before calling Utf8ToGbk and leaves every other name to CharsetToGbk.
 */
#include "platform/http/charset.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/codepage.h"

namespace brisklet::platform::http {

std::string CharsetOfContentType(std::string_view contentType) {
  std::string lower(contentType);
  for (char& c : lower) c = FoldAsciiLower(c);
  // The search runs on a lower-cased copy so "Charset=" matches, but the value is cut from the
  // original and keeps its case. It ends at ';' or a space, and quotes are removed: 'text/html;
  // charset="UTF-8"' gives UTF-8.
  auto at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::size_t start = at + 8;
  std::size_t end = start;
  while (end < lower.size() && lower[end] != ';' && lower[end] != ' ') ++end;
  std::string value(contentType.substr(start, end - start));
  value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
  return value;
}

bool IsSystemCharset(std::string_view charset) {
  for (std::string_view name : {"gb2312", "gbk", "cp936", "x-gbk"})
    if (EqualsIgnoreAsciiCase(charset, name)) return true;
  return false;
}

std::string_view DropUtf8Bom(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return bytes;
}

std::optional<std::string> PageTextToGbk(std::string_view bytes, std::string_view charset) {
  if (IsSystemCharset(charset)) return std::string(bytes);
  if (EqualsIgnoreAsciiCase(charset, "utf-8") || EqualsIgnoreAsciiCase(charset, "utf8"))
    return Utf8ToGbk(DropUtf8Bom(bytes));
  return CharsetToGbk(bytes, charset);
}

}  // namespace brisklet::platform::http
