#pragma once
// MakerService: the answers of the maker's server and of the QR-code service, one request at a
// time, without any network: what a listener (MakerServer) hands in and sends back.
//
// Paths served:
//   GET  /AI.txt                   the announcement file, GBK: 公告栏【…】 and 版本号【…】
//   GET  /PHP/ZXRS.php             the number of distinct clients seen in the last minute
//   GET  /Brisklet.exe             the configured update file
//   GET  /yingshi/?v=ADDRESS       a small page showing the address, HTML-escaped
//   POST /upload.php?kid=…         a PNG logo (multipart field "Filedata"): {"data":{"path":…}}
//   POST /Apis/QrCode/saveStatic   a code of the form's url field: {"info":"id=…"}
//   GET  /url?id=…                 the page with the picture element id="qrimage"
//   GET  /qr/ID.png, /logo/ID.png  the stored pictures
// Bad input gets a 4xx and stores nothing: oversized bodies, logos that are not PNG files
// within the limits, ids that are not ids or name nothing stored, paths outside these.
//
// The online clients and the pictures live in a MakerStore: in memory (the default, the newest
// 512 pictures of each kind) or in Redis, shared by many instances. A store that cannot be
// reached gives 503 on the paths that need it; the others answer as ever. Thread-safe.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bytes.h"
#include "server/maker_store.h"

namespace brisklet::server {

struct MakerContent {
  std::string announcement;    // GBK
  std::string version;         // GBK, e.g. "V1.8"
  std::string supportContact;  // GBK; written into the announcement file when not empty
  std::string updateFile;      // file-system path of /Brisklet.exe; empty: 404
};

struct ServerRequest {
  std::string method;       // "GET", "POST", ...
  std::string target;       // path and query as sent
  std::string host;         // the Host header: how the client reached us (host[:port])
  std::string remote;       // the client's address
  std::string contentType;  // the Content-Type header
  std::string body;         // the body as received
};

struct ServerReply {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::string file;  // when not empty: send this file's bytes instead of body
};

class MakerService {
 public:
  static constexpr std::size_t kMaxBodyBytes = 512 * 1024;  // listeners refuse more with 413

  // No store: a MemoryStore of its own.
  explicit MakerService(MakerContent content, std::shared_ptr<MakerStore> store = nullptr);

  ServerReply Handle(const ServerRequest& request);

  // What is stored, for tests and logs.
  std::size_t StoredLogos() const;
  std::size_t StoredCodes() const;

 private:
  ServerReply Announcement() const;
  ServerReply OnlineCount();
  ServerReply UpdateFile() const;
  ServerReply VideoPage(std::string_view query) const;
  ServerReply Upload(const ServerRequest& request);
  ServerReply SaveStatic(const ServerRequest& request);
  ServerReply CodePage(const ServerRequest& request, std::string_view query) const;
  ServerReply Picture(std::string_view path) const;

  const MakerContent content_;
  const std::shared_ptr<MakerStore> store_;
};

// Helpers of the service, public for their tests.
// The value of `key` in a query or form text (first occurrence), percent-decoded ("+" is a
// space in forms); nullopt when absent.
std::optional<std::string> FormValue(std::string_view form, std::string_view key);
// An id as the service makes them: 128 bits from the system's random source (getrandom), as 32
// lower-case hexadecimal digits; ids are unrelated to each other.
std::string NewId();
bool IsId(std::string_view text);
// The id of a stored picture's address ("//host/logo/ID.png", "http://host/logo/ID.png" or
// "/logo/ID.png"): the last path segment without ".png"; nullopt when it is not an id.
std::optional<std::string> LogoIdOf(std::string_view address);
std::string HtmlEscape(std::string_view text);
// The content of the part named `name` of a multipart/form-data body whose Content-Type is
// `contentType`; nullopt when the type has no boundary, the body is not well formed up to that
// part's end, or no part has that name. The closing boundary may end the body without a line
// break.
std::optional<std::string> MultipartField(std::string_view contentType, std::string_view body,
                                          std::string_view name);

}  // namespace brisklet::server
