#pragma once
// One transfer with its body kept, for the tests of the HTTP layer.
#include <string>

#include "platform/http/http_transfer.h"

namespace brisklet::platform::http::testing_fetch {

struct Fetched {
  TransferResult result;
  std::string body;
};

inline Fetched Fetch(TransferOptions options) {
  Fetched out;
  out.result = Transfer(options, [&](const std::uint8_t* data, std::size_t size) {
    out.body.append(reinterpret_cast<const char*>(data), size);
    return true;
  });
  return out;
}

// A GET of `url` with every other option at its default.
inline TransferOptions Get(const std::string& url) {
  TransferOptions o;
  o.url = url;
  return o;
}

}  // namespace brisklet::platform::http::testing_fetch
