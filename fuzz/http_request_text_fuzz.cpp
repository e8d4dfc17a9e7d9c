// Arbitrary bytes through what platform/http makes of addresses, header fields and charset
// names before a request goes out or a page is read. Besides not crashing:
//   - an encoded address holds, after its host, only bytes that may stand in a URL, and every
//     "%" there starts a two-digit escape; encoding it again changes nothing when its host is
//     ASCII (a non-ASCII host is converted from GBK to UTF-8, not escaped, so a second pass
//     would read that UTF-8 as GBK: the layer encodes each address once, in Transfer);
//   - a header field accepted as valid holds no CR, LF or NUL (a name no blank or ":");
//   - the charset named by a Content-Type holds no ";" and no double quote;
//   - a page read as GBK from the system's charset comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/http/charset.h"
#include "platform/http/request_text.h"

using namespace brisklet::platform::http;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void FuzzEncode(std::string_view url) {
  std::string encoded = EncodeUrl(url);
  std::size_t start = 0;
  if (auto scheme = encoded.find("://"); scheme != std::string::npos) start = scheme + 3;
  std::size_t pathStart = encoded.find_first_of("/?#", start);
  std::string_view host = std::string_view(encoded).substr(0, pathStart);
  bool asciiHost = true;
  for (char c : host) asciiHost = asciiHost && static_cast<unsigned char>(c) < 0x80;
  if (asciiHost) Check(EncodeUrl(encoded) == encoded);
  if (pathStart == std::string::npos) return;
  for (std::size_t i = pathStart; i < encoded.size(); ++i) {
    auto c = static_cast<unsigned char>(encoded[i]);
    Check(c > 0x20 && c < 0x7F);
    Check(std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) == std::string_view::npos);
    if (c == '%') Check(i + 2 < encoded.size() && IsHex(encoded[i + 1]) && IsHex(encoded[i + 2]));
  }
}

void FuzzHeader(std::string_view name, std::string_view value) {
  if (IsValidHeaderName(name)) {
    Check(!name.empty());
    Check(name.find_first_of(std::string_view("\r\n\0 :\t", 6)) == std::string_view::npos);
  }
  if (IsValidHeaderValue(value)) Check(!HasLineBreakOrNul(value));
}

void FuzzCharset(std::string_view text) {
  std::string charset = CharsetOfContentType(text);
  Check(charset.find_first_of(";\"") == std::string::npos);
  if (IsSystemCharset(charset)) Check(PageTextToGbk(text, charset) == std::string(text));
  (void)PageTextToGbk(text, "utf-8");
  (void)PageTextToGbk(text, charset);
  std::string_view dropped = DropUtf8Bom(text);
  Check(dropped.size() == text.size() || dropped.size() + 3 == text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first 0x00 splits a header name from its value.
  std::size_t cut = input.find('\0');
  std::string_view name = input.substr(0, cut);
  std::string_view value =
      cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  FuzzEncode(input);
  FuzzHeader(name, value);
  FuzzCharset(input);
  (void)HasWebScheme(input);
  return 0;
}
