// Arbitrary response header text and page heads through what net/ reads out of what a server
// sends: the Set-Cookie scans of the request object and of both page fetches (bare CR and LF
// included), header-name normalisation, and the meta charset scan. Besides not crashing:
//   - no cookie taken from a response holds CR, LF or NUL (it would be sent back as a line);
//   - a Set-Cookie entry holds no ";" and starts with no blank;
//   - a normalised header text holds no line without ":", and normalising is idempotent;
//   - a declared charset is a run of letters, digits, "-" and "_".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/page_fetch.h"
#include "net/set_cookie.h"
#include "net/text_ops.h"

using namespace brisklet::net;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Clean(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void FuzzSetCookies(std::string_view headers) {
  for (const auto& [entry, secure] : ScanSetCookies(headers)) {
    Check(Clean(entry));
    Check(entry.find(';') == std::string::npos);
    Check(entry.empty() || entry.front() != ' ');
  }
  std::string collected = CollectResponseCookies(headers);
  for (const auto& item : SplitText(collected, "; ")) Check(Clean(item));
}

void FuzzNormalize(std::string_view headers) {
  std::string once = NormalizeHeaderNames(headers);
  Check(NormalizeHeaderNames(once) == once);
  for (const auto& line : SplitText(once, "\r\n")) Check(line.find(':') != std::string::npos);
}

void FuzzMetaCharset(std::string_view page) {
  std::string charset = DeclaredCharset(page);
  for (char c : charset) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-';
    Check(word);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  FuzzSetCookies(input);
  FuzzNormalize(input);
  FuzzMetaCharset(input.substr(0, 4096));
  return 0;
}
