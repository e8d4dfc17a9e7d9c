/*
 * Small case-folding, search, trim and split helpers over GBK header and cookie texts. The
 * searches are passed to the text helpers, and the other routines are built on them.
 */
#include "net/text_ops.h"

#include "platform/ascii.h"
#include "text/text_search.h"

namespace brisklet::net {

// Only the bytes 'a' to 'z' change. A GBK byte of 0x80 or above is kept as it is.
std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return platform::EqualsIgnoreAsciiCase(a, b);
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::size_t Find(std::string_view text, std::string_view pattern, std::size_t from) {
  return text::FindText(text, pattern, from);
}

std::size_t FindIgnoreCase(std::string_view text, std::string_view pattern, std::size_t from) {
  return text::FindTextIgnoreCase(text, pattern, from);
}

bool ContainsIgnoreCase(std::string_view text, std::string_view pattern) {
  return FindIgnoreCase(text, pattern) != kNotFound;
}

std::string RemoveAllIgnoreCase(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return std::string(text);
  std::string out;
  std::size_t from = 0;
  // Example: removing "ab" from "xAByab" appends "x", skips "AB", appends "y", skips "ab", then
  // appends the empty tail, giving "xy".
  for (std::size_t at; (at = FindIgnoreCase(text, pattern, from)) != kNotFound;
       from = at + pattern.size())
    out.append(text.substr(from, at - from));
  out.append(text.substr(from));
  return out;
}

// Only the ASCII space counts as a blank here; tabs stay.
std::string_view TrimLeadingBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

std::string_view TrimBlanks(std::string_view text) {
  text = TrimLeadingBlanks(text);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::vector<std::string> SplitText(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  // Example: "a;b;" with ";" gives "a" and "b", because the loop ends once `from` reaches the end.
  // ";a" gives "" then "a", so a leading separator does give an empty first piece.
  while (from < text.size()) {
    std::size_t at = Find(text, separator, from);
    if (at == kNotFound) {
      pieces.emplace_back(text.substr(from));
      break;
    }
    pieces.emplace_back(text.substr(from, at - from));
    from = at + separator.size();
  }
  return pieces;
}

}  // namespace brisklet::net
