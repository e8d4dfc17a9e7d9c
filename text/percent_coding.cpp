/*
 * Converts between local text and percent-encoded UTF-8. Decoding gathers raw bytes from the
 * escapes and passes the result through Utf8ToLocal. Encoding runs LocalToUtf8 first, then escapes
 * each byte that is not a letter, digit, '-' or '.'.
 */
#include "text/percent_coding.h"

#include "platform/ascii.h"
#include "text/local_text.h"

namespace brisklet::text {
namespace {

bool IsKept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

}  // namespace

std::string PercentDecodeText(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the '%' (i + 2 < size), so "100%" and "%4" keep their
    // '%'. A non-hex character in either position also leaves the '%' as a literal byte.
    const int high =
        (text[i] == '%' && i + 2 < text.size()) ? platform::HexDigitValue(text[i + 1]) : -1;
    const int low = high >= 0 ? platform::HexDigitValue(text[i + 2]) : -1;
    if (low < 0) {
      bytes.push_back(text[i]);
      continue;
    }
    const char decoded = static_cast<char>(high * 16 + low);
    // A decoded zero byte ends the result; the rest of the input is dropped.
    if (decoded == '\0') break;
    bytes.push_back(decoded);
    // Skips the two hex digits just consumed.
    i += 2;
  }
  return Utf8ToLocal(bytes);
}

std::string PercentEncodeText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string utf8 = LocalToUtf8(text);
  std::string out;
  out.reserve(utf8.size() * 3);
  for (unsigned char c : utf8) {
    if (IsKept(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // Uppercase hex, e.g. '/' becomes "%2F".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace brisklet::text
