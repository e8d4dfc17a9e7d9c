/*
 * Checks and rewrites request text before it goes out: scheme tests, byte checks for header
 * fields, and percent-encoding of addresses. EncodeUrl and EncodeUtf8Url share EncodeUrlFrom. It
 * first scans the address with NeedsEncoding and returns it untouched when the scan passes.
 * Otherwise it converts the part up to the end of the authority without encoding it, and runs the
 * rest through AppendEncoded. NeedsEncoding and AppendEncoded use the same byte test,
 * MayStandInUrl, so they agree on which addresses come back unchanged.
 */
#include "platform/http/request_text.h"

#include "platform/ascii.h"
#include "platform/codepage.h"

namespace brisklet::platform::http {
namespace {

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes that stand in a URL as they are (RFC 3986's unreserved and reserved sets).
bool MayStandInUrl(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return false;
    default:
      return true;
  }
}

void AppendEncoded(std::string& out, std::string_view utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    // A "%" is kept bare only when two hex digits follow; the digits then pass through the next
    // iterations as ordinary bytes. Example: "a b%zz%4A" becomes "a%20b%25zz%4A".
    if (c == '%' && i + 2 < utf8.size() && IsHex(utf8[i + 1]) && IsHex(utf8[i + 2])) {
      out += '%';
    } else if (c != '%' && MayStandInUrl(c)) {
      out += static_cast<char>(c);
    } else {
      // Encodes every byte of a multi-byte UTF-8 character separately, two upper-case hex digits
      // each.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

bool NeedsEncoding(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // A trailing "%" or "%4" with too few digits left also needs encoding, matching the "%25"
      // that AppendEncoded writes for it.
      if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) return true;
    } else if (!MayStandInUrl(c)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool HasWebScheme(std::string_view url) {
  return StartsWithIgnoreCase(url, "http://") || StartsWithIgnoreCase(url, "https://");
}

bool IsHttpsUrl(std::string_view url) { return StartsWithIgnoreCase(url, "https://"); }

bool IsValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    // Bytes of 0x80 and above are accepted; only controls, space, DEL and the colon are refused.
    if (c <= 0x20 || c == 0x7F || c == ':') return false;
  }
  return true;
}

bool IsValidHeaderValue(std::string_view value) { return !HasLineBreakOrNul(value); }

bool HasLineBreakOrNul(std::string_view text) {
  // The length 3 is given explicitly: built from a plain char pointer, the view would stop at the
  // NUL and never look for it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

namespace {

// `toUtf8` turns the address's own text into UTF-8 (GBK addresses) or keeps it (UTF-8 ones).
template <typename ToUtf8>
std::string EncodeUrlFrom(std::string_view url, ToUtf8 toUtf8) {
  // An address with no byte to encode is never passed through GbkToUtf8, so pure ASCII addresses
  // cost no conversion.
  if (!NeedsEncoding(url)) return std::string(url);
  // The authority runs from after "scheme://" to the first "/", "?" or "#".
  std::size_t authorityStart = 0;
  // Without "://" the authority is taken to start at the first byte.
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) authorityStart = scheme + 3;
  std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string_view::npos) authorityEnd = url.size();
  // The scheme and host are converted to UTF-8 but not percent-encoded, leaving a non-ASCII host
  // for libcurl's IDN handling.
  std::string out = toUtf8(url.substr(0, authorityEnd));
  AppendEncoded(out, toUtf8(url.substr(authorityEnd)));
  return out;
}

}  // namespace

std::string EncodeUrl(std::string_view url) {
  return EncodeUrlFrom(url, [](std::string_view part) { return GbkToUtf8(part); });
}

std::string EncodeUtf8Url(std::string_view url) {
  return EncodeUrlFrom(url, [](std::string_view part) { return std::string(part); });
}

}  // namespace brisklet::platform::http
