#pragma once
// brisklet.conf: the outside servers and the link patterns, read once at start-up.
//
// The file is UTF-8 INI in the settings folder. Each [services] value is a host or host:port
// (support_page and mirror_page are full addresses); the scheme and path of every request are
// fixed by the code that makes it. Values are kept as GBK texts, like every text inside.
// A missing file, a missing key or a line that cannot be read leaves the default.
#include <string>
#include <string_view>
#include <vector>

namespace brisklet::app {

struct Config {
  static constexpr const char* kBuiltin = "builtin";

  // [services]; empty = not configured: a request to it fails at once, without the network.
  // kBuiltin = the maker's server library inside this process (see OriginOf).
  std::string maker = kBuiltin;     // HTTPS: /AI.txt, /PHP/ZXRS.php, /Brisklet.exe, /yingshi/?v=
  std::string baiduParse;           // plain HTTP: "/?" + query
  std::string lanzouApi;            // HTTPS: /api/lanzou?url=
  std::string tianyiApi;            // HTTPS: /189/api.php?url=
  std::string qrUpload = kBuiltin;  // HTTPS: /upload.php?kid=
  std::string qrSite = kBuiltin;    // HTTPS: /Apis/QrCode/saveStatic, /url?
  std::string qrKid;
  std::string magnetSearch;  // HTTPS: /s/
  std::string cloudSearch;   // HTTPS: /list-….html?from=1
  std::string supportPage;   // full address
  std::string mirrorPage;    // full address
  std::string supportContact;

  // [patterns]: substrings that route a link, compared ignoring ASCII case. An empty pattern
  // matches nothing.
  std::string baiduPattern = "pan.baidu";
  std::string lanzouPattern = "lanzoux.com";
  std::string tianyiPattern = "cloud.189.cn";
  std::string baiduSharePrefix = "https://pan.baidu.com/s/";

  // [network]
  bool verifyTls = true;  // verify_tls: false, no, off or 0 switch certificate checks off
  std::string caFile;     // ca_file: one more trust anchor, a PEM file (UTF-8 path, not GBK)

  // Not a key: the built-in server's origin ("http://127.0.0.1:PORT"), set at start-up once it
  // listens; empty while it does not.
  std::string builtinOrigin;

  // Where requests to a [services] host value go: "https://" + value; for "builtin" (any
  // ASCII case) the built-in server's plain-HTTP loopback origin, or "" while it does not run;
  // "" for an empty value (not configured).
  std::string OriginOf(const std::string& value) const;
  // Whether any of maker, qr_upload, qr_site asks for the built-in server.
  bool WantsBuiltin() const;
};

// The file's place on disk: $XDG_CONFIG_HOME/brisklet/brisklet.conf (UTF-8 path).
std::string ConfigPath();

// Reads ConfigPath(); defaults where the file says nothing.
Config LoadConfig();

// The file's text (UTF-8) over the defaults. Unknown sections and keys are ignored; a value
// may carry a comment after " ;" or " #".
Config ParseConfig(std::string_view utf8Text);

// What in the file's text (UTF-8) is not understood, one line each ("line 3: unknown key
// \"x\" in [services]"): a section header without its "]", an unknown section or key, a line
// that is no "key = value", a value that is not allowed, bytes that are not UTF-8. ParseConfig
// keeps the defaults for each.
std::vector<std::string> ConfigProblems(std::string_view utf8Text);
// Writes ConfigProblems of ConfigPath() to stderr, one line each with the file and line: a
// mistake in the file is never silent. The programs call it once at start.
void ReportConfigProblems();

// Puts the [network] choices in force for every exchange of the process (certificate checks,
// the extra trust anchor). The program calls it once at start, before any request.
void ApplyNetworkConfig(const Config& config);

}  // namespace brisklet::app
