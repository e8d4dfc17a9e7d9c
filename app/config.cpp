/*
 * Reads brisklet.conf into a Config and checks its text. ParseConfig fills each string field from
 * a table that pairs a section and key with a Config member, converting the value from UTF-8 to
 * GBK. The [network] keys are read apart: verify_tls goes through ParseFlag, and ca_file keeps its
 * raw bytes. ConfigProblems scans the same text line by line with its own reader and names what
 * ParseConfig would skip. ReportConfigProblems prints those findings, LoadConfig builds the
 * Config, and ApplyNetworkConfig hands its network choices to the HTTP layer.
 */
#include "app/config.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "platform/ascii.h"
#include "platform/codepage.h"
#include "platform/http/tls_policy.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/whole_file.h"

namespace brisklet::app {
namespace {

using Field = std::string Config::*;
// One table row: where a value sits in the file and which Config string member it fills.
struct Key {
  const char* section;
  const char* name;
  Field field;
};

// Built once, on first call. ParseConfig reads from this table and KnownKey accepts from it, so a
// new row makes a key both read and accepted. The [network] keys are not here because one is a
// bool and the other is not converted to GBK.
const std::vector<Key>& Keys() {
  static const std::vector<Key> keys = {
      {"services", "maker", &Config::maker},
      {"services", "baidu_parse", &Config::baiduParse},
      {"services", "lanzou_api", &Config::lanzouApi},
      {"services", "tianyi_api", &Config::tianyiApi},
      {"services", "qr_upload", &Config::qrUpload},
      {"services", "qr_site", &Config::qrSite},
      {"services", "qr_kid", &Config::qrKid},
      {"services", "magnet_search", &Config::magnetSearch},
      {"services", "cloud_search", &Config::cloudSearch},
      {"services", "support_page", &Config::supportPage},
      {"services", "mirror_page", &Config::mirrorPage},
      {"services", "support_contact", &Config::supportContact},
      {"patterns", "baidu", &Config::baiduPattern},
      {"patterns", "lanzou", &Config::lanzouPattern},
      {"patterns", "tianyi", &Config::tianyiPattern},
      {"patterns", "baidu_share_prefix", &Config::baiduSharePrefix},
  };
  return keys;
}

// A yes-or-no value; nullopt when it is neither, so the default stays.
std::optional<bool> ParseFlag(std::string_view value) {
  // Both lists are compared ignoring ASCII case, so "YES" and "Off" count. A value such as "2" or
  // "" matches neither list and gives nullopt.
  for (std::string_view yes : {"true", "yes", "on", "1"})
    if (platform::EqualsIgnoreAsciiCase(value, yes)) return true;
  for (std::string_view no : {"false", "no", "off", "0"})
    if (platform::EqualsIgnoreAsciiCase(value, no)) return false;
  return std::nullopt;
}

}  // namespace

std::string Config::OriginOf(const std::string& value) const {
  if (value.empty()) return {};
  if (platform::EqualsIgnoreAsciiCase(value, kBuiltin)) return builtinOrigin;
  return "https://" + value;
}

// Only maker, qrUpload and qrSite are looked at. MakerWiring starts the built-in server only when
// this returns true.
bool Config::WantsBuiltin() const {
  for (const std::string* value : {&maker, &qrUpload, &qrSite})
    if (platform::EqualsIgnoreAsciiCase(*value, kBuiltin)) return true;
  return false;
}

std::string ConfigPath() { return platform::SettingsFolder() + "brisklet.conf"; }

// Starts from Config's defaults; a key that is absent from the text leaves its default in place.
Config ParseConfig(std::string_view text) {
  Config config;
  platform::IniText ini(text, platform::IniCharset::Utf8);
  for (const Key& key : Keys())
    if (auto value = ini.Value(key.section, key.name))
      config.*key.field = platform::Utf8ToGbk(*value);
  // A verify_tls value that ParseFlag rejects leaves verifyTls at true, and ConfigProblems reports
  // that line.
  if (auto value = ini.Value("network", "verify_tls"))
    if (auto flag = ParseFlag(*value)) config.verifyTls = *flag;
  // A path stays in the file system's bytes.
  if (auto value = ini.Value("network", "ca_file")) config.caFile = *value;
  return config;
}

namespace {

// Strips blanks at both ends and a trailing '\r', so a CRLF file checks like an LF one.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Names are compared case-sensitively and exactly. The [network] keys are listed here by hand
// because the table does not hold them.
bool KnownKey(std::string_view section, std::string_view key) {
  if (section == "network") return key == "verify_tls" || key == "ca_file";
  for (const Key& k : Keys())
    if (section == k.section && key == k.name) return true;
  return false;
}

// A value without the comment ParseConfig allows after " ;" or " #".
std::string_view ValueOf(std::string_view value) {
  // A mark needs a blank before it, so "a;b" keeps its ';'. Each mark cuts in turn, so the
  // earliest one wins: "on #x ;y" becomes "on #x", then "on".
  for (std::string_view mark : {" ;", " #", "\t;", "\t#"})
    if (std::size_t at = value.find(mark); at != std::string_view::npos)
      value = value.substr(0, at);
  return Trimmed(value);
}

}  // namespace

// Lines are numbered from 1. The loop carries the current section and whether it is one of the
// three known sections.
std::vector<std::string> ConfigProblems(std::string_view text) {
  std::vector<std::string> problems;
  std::string section;
  bool knownSection = false;
  int number = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view raw = text.substr(0, nl);
    // A last line without '\n' is taken whole, which empties the text and ends the loop.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++number;
    auto problem = [&](const std::string& what) {
      problems.push_back("line " + std::to_string(number) + ": " + what);
    };
    const std::string_view line = Trimmed(raw);
    // Comment lines are skipped before the UTF-8 check, so bad bytes inside a comment are never
    // reported.
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    // A NUL byte is valid UTF-8 but is still reported here.
    if (!platform::IsValidUtf8(line) || line.find('\0') != std::string_view::npos) {
      problem("bytes that are not UTF-8 text");
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']') {
        problem("a section header without its \"]\"");
        // The section becomes non-empty but unknown, so the keys under it reach the skip below and
        // are not reported a second time.
        section = std::string(line);  // its keys belong to no section: reported here once
        knownSection = false;
        continue;
      }
      // "[ services ]" trims to "services".
      section = std::string(Trimmed(line.substr(1, line.size() - 2)));
      knownSection = section == "services" || section == "patterns" || section == "network";
      if (!knownSection) problem("unknown section [" + section + "]");
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || Trimmed(line.substr(0, eq)).empty()) {
      problem("not a \"key = value\" line");
      continue;
    }
    const std::string_view key = Trimmed(line.substr(0, eq));
    // The section is empty only before the first header has been seen.
    if (section.empty() && !knownSection) {
      problem("\"" + std::string(key) + "\" outside a section");
      continue;
    }
    if (!knownSection) continue;  // its section was reported
    if (!KnownKey(section, key)) {
      problem("unknown key \"" + std::string(key) + "\" in [" + section + "]");
      continue;
    }
    // Only verify_tls values are checked. ca_file and the service values are taken as written.
    const std::string_view value = ValueOf(line.substr(eq + 1));
    if (section == "network" && key == "verify_tls" && !ParseFlag(value))
      problem("verify_tls is true or false, not \"" + std::string(value) + "\"");
  }
  return problems;
}

// A missing or unreadable file prints nothing, just as LoadConfig then keeps every default.
void ReportConfigProblems() {
  const std::string path = ConfigPath();
  const auto text = platform::ReadWholeFile(path);
  if (!text) return;
  for (const std::string& p : ConfigProblems(*text))
    std::fprintf(stderr, "brisklet: %s: %s; the default stays\n", path.c_str(), p.c_str());
}

void ApplyNetworkConfig(const Config& config) {
  platform::http::SetTlsPolicy({.verify = config.verifyTls, .caFile = config.caFile});
}

// Without a readable file, every default stands.
Config LoadConfig() {
  auto text = platform::ReadWholeFile(ConfigPath());
  return text ? ParseConfig(*text) : Config();
}

}  // namespace brisklet::app
