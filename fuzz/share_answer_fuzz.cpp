// Arbitrary parse-service answers through the address cuts of the three share resolvers, and
// arbitrary values through UnescapeText (the script engine evaluates each as a string literal).
// Besides not crashing or hanging, they must keep their promises:
//   - a cut is a pure function: the same answer gives the same address;
//   - a value of printable ASCII without "\", "%", "{" or line breaks is its own unescaping
//     (nothing in it is an escape, and an apostrophe must survive the literal);
//   - a Baidu address never holds the right marker it was cut at.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "intake/share_answer.h"
#include "text/text_search.h"

using namespace brisklet::intake;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool PlainAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7E || c == '\\' || c == '%' || c == '{') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      std::string address = CutBaiduAddress(input);
      Check(address == CutBaiduAddress(input));
      Check(!brisklet::text::ContainsText(address, BaiduRightMarker()));
      break;
    }
    case 1:
      Check(CutLanzouAddress(input) == CutLanzouAddress(input));
      break;
    case 2:
      Check(CutTianyiAddress(input) == CutTianyiAddress(input));
      break;
    default: {
      std::string out = UnescapeText(input);
      if (PlainAscii(input)) Check(out == input);
      (void)ReadTextAsUtf16(input);
      break;
    }
  }
  return 0;
}
