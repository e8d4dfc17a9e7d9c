#pragma once
// Set-Cookie entries of a response's header text, as the request object's cookie keeping reads
// them: the text after a "Set-Cookie:" header name (found ignoring case) up to the first ";" or
// the end of its line (both found byte by byte, whatever bytes precede them), leading blanks
// removed. Of the attributes after the first ";" only
// Secure is read. An entry holding a bare CR, an LF or a NUL is refused: kept and sent back, it
// would add lines of its own to a later request.
#include <string>
#include <string_view>
#include <vector>

namespace brisklet::net {

struct SetCookieEntry {
  std::string entry;    // name=value
  bool secure = false;  // the line carries the Secure attribute: https only
};

// The entries from first to last. The scan ends at the first "Set-Cookie:" that no "\r\n"
// follows.
std::vector<SetCookieEntry> ScanSetCookies(std::string_view headers);
std::vector<std::string> ScanSetCookieEntries(std::string_view headers);

// Whether a cookie item may be kept and sent: no CR, LF or NUL in it.
bool IsSendableCookie(std::string_view item);

// An entry whose last 8 bytes are "=deleted", "=DELETED" or "=Deleted".
bool IsDeletionMarker(std::string_view entry);

// The text before the first "=", empty when the entry has no "=" (such an entry has no name).
std::string_view EntryName(std::string_view entry);
// The text after the first "=", empty when there is none.
std::string_view EntryValue(std::string_view entry);

}  // namespace brisklet::net
