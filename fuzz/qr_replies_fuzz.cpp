// The QR service's replies as the program reads them: JSON through the script engine (which
// must never run a reply as code) and the page's picture element.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/address_qr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const std::string icon = brisklet::services::IconOfUploadReply(reply);
  // Percent-encoded: only letters, digits, "-", "." and "%XX".
  for (char c : icon)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '%'))
      std::abort();
  (void)brisklet::services::InfoOfGenerationReply(reply);
  if (brisklet::services::PictureAddressOfPage(reply).rfind("http:", 0) != 0) std::abort();
  return 0;
}
