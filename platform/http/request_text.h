#pragma once
// What may go out in a request: the schemes fetched, the bytes allowed in header fields, and
// addresses as users paste them made fit for the request line.
//
// Addresses and header texts reach this layer from the clipboard and from the answers of
// outside services, so they are checked here, once, on the way out.
#include <string>
#include <string_view>

namespace brisklet::platform::http {

// True when the address starts with "http://" or "https://" (any letter case). Nothing else is
// ever fetched: not file, ftp, gopher, dict and the rest of libcurl's protocols, and not an
// address without a scheme (each caller decides what a bare host means before it gets here).
bool HasWebScheme(std::string_view url);
bool IsHttpsUrl(std::string_view url);

// A header name may not be empty and holds no control byte, blank or ":"; a value holds no CR,
// LF or NUL. Anything else would add lines of its own to the request.
bool IsValidHeaderName(std::string_view name);
bool IsValidHeaderValue(std::string_view value);
// Whether a text holds CR, LF or NUL (cookies with one are neither stored nor sent).
bool HasLineBreakOrNul(std::string_view text);

// The address, a GBK text, made fit for the request line: after the host, every byte that may
// not stand in a URL (blanks, controls, quotes, <>\^`{|}, and every non-ASCII character, taken as
// GBK and written as UTF-8) is percent-encoded; "%" followed by two hex digits is kept as it is,
// any other "%" becomes "%25". A non-ASCII host is handed on as UTF-8 (libcurl turns it into
// its IDN form). An address that needs nothing comes back unchanged.
std::string EncodeUrl(std::string_view gbkUrl);
// The same for an address written in UTF-8 (typed in a terminal), so that a character GBK
// cannot hold reaches the server as the user wrote it.
std::string EncodeUtf8Url(std::string_view utf8Url);

}  // namespace brisklet::platform::http
