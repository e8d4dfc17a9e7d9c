/*
 * Turns one ServerRequest into one ServerReply with no network of its own. Handle records the
 * client in the store, splits the target into path and query, and hands off to one private method
 * per route; each checks its input before it touches the store. Upload and SaveStatic read
 * multipart or url-encoded bodies through MultipartField and FormValue, store PNG bytes under a
 * fresh NewId, and answer with the address or the id. The page and picture routes read those bytes
 * back by id. Only the store keeps state between requests: a store that cannot be reached gives
 * 503, and an id it does not hold gives 404.
 */
#include "server/maker_service.h"

#include <sys/random.h>

#include <cctype>
#include <charconv>
#include <cstdio>

#include "platform/ascii.h"
#include "platform/codepage.h"
#include "server/qr_picture.h"

namespace brisklet::server {
namespace {

using platform::Gbk;

// Every plain status reply ends with a newline, e.g. Status(404, "not found") sends "not found\n".
ServerReply Status(int status, std::string text) {
  ServerReply reply;
  reply.status = status;
  reply.body = std::move(text) + "\n";
  return reply;
}

ServerReply Unavailable() { return Status(503, "store unavailable"); }

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes as sent: "%XY" becomes the byte, "+" a space (form encoding), the rest stays.
std::string DecodeComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' is decoded only when two hex digits follow, so "%41" becomes "A" while "50%" and "%zz"
    // pass through unchanged.
    if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
      out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
      i += 2;
    } else if (text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // n: continuation bytes the lead byte announces; 9 marks a byte that cannot lead.
    const std::size_t n = c < 0x80           ? 0
                          : (c >> 5) == 0x6  ? 1
                          : (c >> 4) == 0xE  ? 2
                          : (c >> 3) == 0x1E ? 3
                                             : 9;
    // The lead byte and all its continuation bytes must lie inside the text, so a lone 0xE4 as the
    // last byte is refused.
    if (n == 9 || i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += n + 1;
  }
  return true;
}

// A Host header fit to be written back into an address: host name, IPv4/IPv6 and port only.
bool IsPlainHost(std::string_view host) {
  // Quotes, slashes, angle brackets and spaces are all refused, so an accepted host cannot end the
  // JSON string or HTML attribute it is later written into.
  if (host.empty() || host.size() > 255) return false;
  for (char c : host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
          c == '[' || c == ']'))
      return false;
  return true;
}

std::string PathOf(std::string_view target) {
  return std::string(target.substr(0, target.find('?')));
}
std::string_view QueryOf(std::string_view target) {
  const auto q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

}  // namespace

std::optional<std::string> FormValue(std::string_view form, std::string_view key) {
  std::size_t start = 0;
  while (start <= form.size()) {
    std::size_t end = form.find('&', start);
    if (end == std::string_view::npos) end = form.size();
    std::string_view pair = form.substr(start, end - start);
    const auto eq = pair.find('=');
    // Keys are compared undecoded and only the value is decoded. A bare key without '=' yields an
    // empty string, not nullopt: in "a&b=x%20y", a gives "" and b gives "x y".
    if (pair.substr(0, eq) == key)
      return eq == std::string_view::npos ? std::string() : DecodeComponent(pair.substr(eq + 1));
    start = end + 1;
  }
  return std::nullopt;
}

std::string NewId() {
  unsigned char bits[16];
  // getrandom may fill fewer bytes than asked or return -1, for instance when a signal interrupts
  // it, so the call is repeated until all 16 bytes are filled.
  for (std::size_t got = 0; got < sizeof bits;) {
    const ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  // Each byte gives two digits, high nibble first (0xA7 gives "a7"), so 16 bytes make the 32
  // characters IsId demands.
  for (unsigned char b : bits) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

bool IsId(std::string_view text) {
  // Upper-case digits are refused, so only ids written the way NewId writes them pass.
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<std::string> LogoIdOf(std::string_view address) {
  // The folder is everything before the last '/': "/logo/ID.png" gives folder "/logo", and any
  // scheme or host in front is ignored.
  const auto slash = address.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view folder = address.substr(0, slash);
  if (!folder.ends_with("/logo")) return std::nullopt;
  std::string_view name = address.substr(slash + 1);
  if (!name.ends_with(".png")) return std::nullopt;
  name.remove_suffix(4);
  if (!IsId(name)) return std::nullopt;
  return std::string(name);
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<std::string> MultipartField(std::string_view contentType, std::string_view body,
                                          std::string_view name) {
  constexpr std::string_view kType = "multipart/form-data";
  // Only the prefix is compared, so parameters may follow. The boundary runs from "boundary=" to
  // the next ';' with its quotes removed, e.g. boundary="xy" gives the delimiter "--xy".
  if (contentType.substr(0, kType.size()) != kType) return std::nullopt;
  const auto at = contentType.find("boundary=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view boundary = contentType.substr(at + 9);
  boundary = boundary.substr(0, boundary.find(';'));
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
    boundary = boundary.substr(1, boundary.size() - 2);
  // 70 characters is the longest boundary the multipart format allows.
  if (boundary.empty() || boundary.size() > 70) return std::nullopt;
  const std::string delimiter = "--" + std::string(boundary);
  const std::string nextPart = "\r\n" + delimiter;
  // The first delimiter opens the body (a preamble before it is allowed by the format).
  std::size_t pos = body.starts_with(delimiter) ? 0 : body.find(nextPart);
  if (pos == std::string_view::npos) return std::nullopt;
  if (pos != 0) pos += 2;
  for (;;) {
    pos += delimiter.size();
    if (body.substr(pos, 2) == "--") return std::nullopt;  // the closing delimiter: not found
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
    const auto headersEnd = body.find("\r\n\r\n", pos);
    if (headersEnd == std::string_view::npos) return std::nullopt;
    const std::string_view headers = body.substr(pos, headersEnd - pos);
    const auto contentStart = headersEnd + 4;
    // A part's content ends at the CRLF before the next delimiter; that CRLF belongs to the
    // delimiter.
    const auto contentEnd = body.find(nextPart, contentStart);
    if (contentEnd == std::string_view::npos) return std::nullopt;
    // name="…" of the Content-Disposition line, compared exactly.
    const std::string wanted = "name=\"" + std::string(name) + "\"";
    for (std::size_t line = 0; line < headers.size();) {
      auto lineEnd = headers.find("\r\n", line);
      if (lineEnd == std::string_view::npos) lineEnd = headers.size();
      const std::string_view text = headers.substr(line, lineEnd - line);
      if (platform::LowerAscii(text.substr(0, 20)) == "content-disposition:") {
        // The match must follow a space or ';'. In `form-data; name="Filedata"; filename="a.png"`
        // the name matches, while `filename="Filedata"` would not.
        for (auto n = text.find(wanted); n != std::string_view::npos; n = text.find(wanted, n + 1))
          if (n > 0 && (text[n - 1] == ' ' || text[n - 1] == ';'))
            return std::string(body.substr(contentStart, contentEnd - contentStart));
      }
      line = lineEnd + 2;
    }
    // Moves to the next delimiter's "--"; the top of the loop then steps over the delimiter.
    pos = contentEnd + 2;
  }
}

// Without a store given, the service makes its own MemoryStore, so store_ is never null
// afterwards.
MakerService::MakerService(MakerContent content, std::shared_ptr<MakerStore> store)
    : content_(std::move(content)),
      store_(store ? std::move(store) : std::make_shared<MemoryStore>()) {}

ServerReply MakerService::Handle(const ServerRequest& request) {
  // Every request counts its client as seen, whatever its path or outcome.
  store_->SeeClient(request.remote);
  const std::string path = PathOf(request.target);
  const std::string_view query = QueryOf(request.target);
  const bool get = request.method == "GET" || request.method == "HEAD";
  if (path == "/AI.txt" && get) return Announcement();
  if (path == "/PHP/ZXRS.php" && get) return OnlineCount();
  if (path == "/Brisklet.exe" && get) return UpdateFile();
  if ((path == "/yingshi/" || path == "/yingshi") && get) return VideoPage(query);
  if (path == "/upload.php") {
    if (request.method != "POST") return Status(405, "POST only");
    return Upload(request);
  }
  if (path == "/Apis/QrCode/saveStatic") {
    if (request.method != "POST") return Status(405, "POST only");
    return SaveStatic(request);
  }
  if (path == "/url" && get) return CodePage(request, query);
  if ((path.starts_with("/qr/") || path.starts_with("/logo/")) && get) return Picture(path);
  return Status(404, "not found");
}

ServerReply MakerService::Announcement() const {
  ServerReply reply;
  reply.contentType = "text/plain; charset=GBK";
  // The literals pass through Gbk so that they share one encoding with the GBK content fields they
  // are joined to.
  reply.body = Gbk("公告栏【") + content_.announcement + Gbk("】\r\n版本号【") + content_.version +
               Gbk("】\r\n");
  if (!content_.supportContact.empty())
    reply.body += Gbk("客服【") + content_.supportContact + Gbk("】\r\n");
  return reply;
}

ServerReply MakerService::OnlineCount() {
  const auto count = store_->OnlineCount();
  if (!count) return Unavailable();
  // An empty optional means the store could not be reached, so the answer is 503 rather than zero.
  return ServerReply{200, "text/plain; charset=utf-8", std::to_string(*count), {}};
}

ServerReply MakerService::UpdateFile() const {
  if (content_.updateFile.empty()) return Status(404, "no update file");
  ServerReply reply;
  reply.contentType = "application/octet-stream";
  reply.file = content_.updateFile;
  return reply;
}

ServerReply MakerService::VideoPage(std::string_view query) const {
  // Everything after "v=", as typed: the program does not encode it, so "&" belongs to it.
  std::string_view value;
  // The value is not cut at '&', so "v=a%26b&c=1" decodes to "a&b&c=1".
  if (query.starts_with("v="))
    value = query.substr(2);
  else if (auto at = query.find("&v="); at != std::string_view::npos)
    value = query.substr(at + 3);
  std::string address = DecodeComponent(value);
  // Decoded text that is not UTF-8 is read as GBK and converted, so the page can declare utf-8
  // throughout.
  if (!IsUtf8(address)) address = platform::GbkToUtf8(address);
  ServerReply reply;
  reply.contentType = "text/html; charset=utf-8";
  reply.body =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>影视解析</title></head>\n"
      "<body><p>影视解析：<span id=\"address\">" +
      HtmlEscape(address) + "</span></p></body></html>\n";
  return reply;
}

ServerReply MakerService::Upload(const ServerRequest& request) {
  // The kid parameter must be present, but its value is not used.
  if (!FormValue(QueryOf(request.target), "kid")) return Status(400, "kid missing");
  const auto upload = MultipartField(request.contentType, request.body, "Filedata");
  if (!upload) return Status(400, "field Filedata missing");
  // The Host header is copied into the returned path, so it is checked before anything is stored.
  if (!IsPlainHost(request.host)) return Status(400, "bad Host");
  ServerReply reply;
  reply.contentType = "application/json";
  // An empty file is "no logo": nothing stored, an empty path.
  if (upload->empty()) {
    reply.body = R"({"code":0,"data":{"path":""}})";
    return reply;
  }
  if (upload->size() > kMaxLogoBytes) return Status(413, "logo too large");
  Bytes logo = ToBytes(*upload);
  if (!IsAcceptableLogo(logo)) return Status(415, "the logo must be a PNG file");
  const std::string id = NewId();
  if (!store_->PutPicture(PictureKind::kLogo, id, logo)) return Unavailable();
  reply.body = R"({"code":0,"data":{"path":"http://)" + request.host + "/logo/" + id + R"(.png"}})";
  return reply;
}

ServerReply MakerService::SaveStatic(const ServerRequest& request) {
  // The fields are read with FormValue, which only reads url-encoded forms, so multipart bodies
  // are refused.
  if (request.contentType.starts_with("multipart/")) return Status(415, "form fields expected");
  if (!IsPlainHost(request.host)) return Status(400, "bad Host");
  const std::string url = FormValue(request.body, "url").value_or("");
  if (url.empty()) return Status(400, "url missing");
  QrStyle style;
  if (auto size = FormValue(request.body, "size")) {
    int value = 0;
    // The whole text must be a number, so "300px" fails because parsing stops before "px".
    auto [end, ec] = std::from_chars(size->data(), size->data() + size->size(), value);
    if (ec != std::errc() || end != size->data() + size->size() || value < kMinQrSize ||
        value > kMaxQrSize)
      return Status(400, "size out of range");
    style.size = value;
  }
  // A missing or unparsable colour keeps the QrStyle default without any error.
  if (auto c = ParseHexColour(FormValue(request.body, "fgcolor").value_or("")))
    style.foreground = *c;
  if (auto c = ParseHexColour(FormValue(request.body, "bggcolor").value_or("")))
    style.background = *c;
  // Only the exact text "true" counts, and it clears the alpha even when bggcolor was given.
  if (FormValue(request.body, "transparent").value_or("") == "true") style.background.a = 0;
  Bytes logo;
  const std::string icon = FormValue(request.body, "icon").value_or("");
  if (!icon.empty()) {
    // The icon must be an address that upload returned; the logo is read from the store and never
    // fetched.
    auto id = LogoIdOf(icon);
    if (!id) return Status(400, "icon is not a stored logo");
    auto stored = store_->GetPicture(PictureKind::kLogo, *id);
    if (!stored.available) return Unavailable();
    if (!stored.data) return Status(404, "unknown logo");
    logo = std::move(*stored.data);
  }
  auto picture = RenderQrPng(url, style, logo);
  if (!picture) return Status(413, "the address does not fit in a code");
  const std::string id = NewId();
  if (!store_->PutPicture(PictureKind::kCode, id, *picture)) return Unavailable();
  return ServerReply{200, "application/json", R"({"status":1,"info":"id=)" + id + R"("})", {}};
}

ServerReply MakerService::CodePage(const ServerRequest& request, std::string_view query) const {
  const std::string id = FormValue(query, "id").value_or("");
  if (!IsId(id)) return Status(400, "bad id");
  if (!IsPlainHost(request.host)) return Status(400, "bad Host");
  const auto stored = store_->GetPicture(PictureKind::kCode, id);
  if (!stored.available) return Unavailable();
  // A page is made only for an id the store holds, so an unknown id gets 404.
  if (!stored.data) return Status(404, "unknown id");
  ServerReply reply;
  reply.contentType = "text/html; charset=utf-8";
  reply.body =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>QR</title></head>\n"
      "<body><img id=\"qrimage\" src=\"//" +
      request.host + "/qr/" + id + ".png\" alt=\"QR\"></body></html>\n";
  return reply;
}

ServerReply MakerService::Picture(std::string_view path) const {
  const bool code = path.starts_with("/qr/");
  // Skips the prefix: 4 characters for "/qr/", 6 for "/logo/".
  std::string_view name = path.substr(code ? 4 : 6);
  if (!name.ends_with(".png")) return Status(404, "not found");
  name.remove_suffix(4);
  if (!IsId(name)) return Status(404, "not found");
  const auto stored =
      store_->GetPicture(code ? PictureKind::kCode : PictureKind::kLogo, std::string(name));
  if (!stored.available) return Unavailable();
  if (!stored.data) return Status(404, "unknown id");
  return ServerReply{200, "image/png", ToText(*stored.data), {}};
}

std::size_t MakerService::StoredLogos() const { return store_->StoredPictures(PictureKind::kLogo); }

std::size_t MakerService::StoredCodes() const { return store_->StoredPictures(PictureKind::kCode); }

}  // namespace brisklet::server
