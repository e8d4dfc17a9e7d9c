#pragma once
// The one ASCII case fold and hex-digit reading of the tree. Comparison that folds ASCII
// letters only, the way header names, cookie names and method names are compared. Independent
// of the C locale (Qt sets one), and never folds a byte of 0x80 or above, so a GBK second byte
// is compared exactly.
#include <string>
#include <string_view>

namespace brisklet::platform {

inline char FoldAsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with its ASCII letters in lower case.
inline std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = FoldAsciiLower(c);
  return out;
}

// The value of one hexadecimal digit (either case); -1 for any other byte.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAsciiLower(a[i]) != FoldAsciiLower(b[i])) return false;
  return true;
}

}  // namespace brisklet::platform
