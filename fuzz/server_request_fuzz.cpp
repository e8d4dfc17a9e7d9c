// The maker's server reading a request: the first byte picks the path, the rest is the body
// (multipart for uploads, a form for codes) or the query.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/maker_service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brisklet::server;
  static MakerService service(MakerContent{"a", "V1.8", "", ""});
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  ServerRequest request;
  request.host = "127.0.0.1:1";
  request.remote = "127.0.0.1";
  switch (data[0] % 4) {
    case 0:
      request.method = "POST";
      request.target = "/upload.php?kid=k";
      request.contentType = "multipart/form-data; boundary=b";
      request.body = rest;
      break;
    case 1:
      request.method = "POST";
      request.target = "/Apis/QrCode/saveStatic";
      request.contentType = "application/x-www-form-urlencoded";
      request.body = rest;
      break;
    case 2:
      request.method = "GET";
      request.target = "/url?" + rest;
      break;
    default:
      request.method = "GET";
      request.target = "/yingshi/?v=" + rest;
      break;
  }
  const ServerReply reply = service.Handle(request);
  if (reply.status < 200 || reply.status >= 500) std::abort();
  (void)MultipartField("multipart/form-data; boundary=b", rest, "Filedata");
  return 0;
}
