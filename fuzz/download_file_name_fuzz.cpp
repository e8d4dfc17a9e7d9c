// Arbitrary Content-Disposition headers and addresses through the file-name rules. Besides not
// crashing, the name a download is saved under must always be one plain name of the folder:
// valid UTF-8, not empty, not "." or "..", no separator or control character, at most
// kMaxNameBytes, and stable (making a safe name safe again changes nothing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "download/file_name.h"
#include "platform/codepage.h"

using namespace brisklet::download;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckSafe(const std::string& name) {
  Check(!name.empty() && name != "." && name != "..");
  Check(brisklet::platform::IsValidUtf8(name));
  Check(name.size() <= kMaxNameBytes);
  for (unsigned char c : name) Check(c != '/' && c >= 0x20 && c != 0x7F);
  Check(name.front() != '.');  // never a hidden file
  Check(name.find("\u202E") == std::string::npos && name.find("\uFEFF") == std::string::npos);
  Check(SafeFileName(name) == name);
  // Any numbered name of it fits as well.
  Check(NumberedName(name, 9999).size() <= kMaxNameBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the header, the rest the address.
  std::size_t split = input.find('\n');
  std::string_view header = input.substr(0, split);
  std::string_view url =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  CheckSafe(SafeFileName(JobFileName(header, url)));
  CheckSafe(SafeFileName(ContentDispositionFileName(input)));
  CheckSafe(SafeFileName(input));
  return 0;
}
