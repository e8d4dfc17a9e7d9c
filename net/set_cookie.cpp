#include "net/set_cookie.h"

#include <algorithm>

#include "net/text_ops.h"
#include "platform/http/request_text.h"

namespace brisklet::net {

namespace {

// Whether the attributes (the line after the entry's ";") name Secure.
bool HasSecureAttribute(std::string_view attributes) {
  for (const auto& piece : SplitText(attributes, ";"))
    if (EqualsIgnoreCase(TrimBlanks(piece), "secure")) return true;
  return false;
}

}  // namespace

bool IsSendableCookie(std::string_view item) { return !platform::http::HasLineBreakOrNul(item); }

std::vector<SetCookieEntry> ScanSetCookies(std::string_view headers) {
  constexpr std::string_view kName = "Set-Cookie:";
  std::vector<SetCookieEntry> entries;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = FindIgnoreCase(headers, kName, from);
    if (at == kNotFound) break;
    std::size_t start = at + kName.size();
    // The ends of an entry are bytes of the header syntax, looked for byte by byte: a GBK walk
    // would take a ";" after a lead byte as that character's second byte and keep it, with
    // the attributes after it, in the entry that goes back to the server.
    std::size_t lineEnd = headers.find("\r\n", start);
    if (lineEnd == std::string_view::npos) break;
    std::size_t end = std::min(lineEnd, headers.find(';', start));
    std::string_view entry = TrimLeadingBlanks(headers.substr(start, end - start));
    bool secure = end < lineEnd && HasSecureAttribute(headers.substr(end + 1, lineEnd - end - 1));
    if (IsSendableCookie(entry)) entries.push_back({std::string(entry), secure});
    from = end;
  }
  return entries;
}

std::vector<std::string> ScanSetCookieEntries(std::string_view headers) {
  std::vector<std::string> entries;
  for (auto& e : ScanSetCookies(headers)) entries.push_back(std::move(e.entry));
  return entries;
}

bool IsDeletionMarker(std::string_view entry) {
  if (entry.size() < 8) return false;
  std::string_view tail = entry.substr(entry.size() - 8);
  return tail == "=deleted" || tail == "=DELETED" || tail == "=Deleted";
}

std::string_view EntryName(std::string_view entry) {
  std::size_t equals = entry.find('=');
  return equals == std::string_view::npos ? std::string_view() : entry.substr(0, equals);
}

std::string_view EntryValue(std::string_view entry) {
  std::size_t equals = entry.find('=');
  return equals == std::string_view::npos ? std::string_view() : entry.substr(equals + 1);
}

}  // namespace brisklet::net
