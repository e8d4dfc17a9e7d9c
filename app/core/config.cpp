/*
 * Reads brisklet.conf into a Config and checks its text. ParseConfig fills each string field from
 * a section/key table of Config members, converting UTF-8 to GBK. The [network] keys are handled
 * apart: verify_tls through ParseFlag, and ca_file kept as raw bytes. ConfigProblems classifies
 * each line with platform::ReadIniLine in UTF-8 mode and names what it cannot use.
 * ReportConfigProblems prints those findings, and LoadConfig and ApplyNetworkConfig load the file
 * and put its network part in force.
 */
#include "app/core/config.h"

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
// One table row: the section and key in the file, and the Config string member it fills.
struct Key {
  const char* section;
  const char* name;
  Field field;
};

// Built once, on first call, and shared by ParseConfig and KnownKey, so a new row makes a key both
// read and accepted.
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
  // Comparison ignores ASCII case. "2" or "" matches neither list, so the caller keeps its
  // default.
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

// Only these three fields decide whether MakerWiring starts the built-in server.
bool Config::WantsBuiltin() const {
  for (const std::string* value : {&maker, &qrUpload, &qrSite})
    if (platform::EqualsIgnoreAsciiCase(*value, kBuiltin)) return true;
  return false;
}

std::string ConfigPath() { return platform::SettingsFolder() + "brisklet.conf"; }

// A key absent from the text keeps its default, and unknown keys are never looked up.
Config ParseConfig(std::string_view text) {
  Config config;
  platform::IniText ini(text, platform::IniCharset::Utf8);
  for (const Key& key : Keys())
    if (auto value = ini.Value(key.section, key.name))
      config.*key.field = platform::Utf8ToGbk(*value);
  if (auto value = ini.Value("network", "verify_tls"))
    if (auto flag = ParseFlag(*value)) config.verifyTls = *flag;
  // A path stays in the file system's bytes.
  if (auto value = ini.Value("network", "ca_file")) config.caFile = *value;
  return config;
}

namespace {

// Exact, case-sensitive names. The [network] keys are not in the table, so they are listed here.
bool KnownKey(std::string_view section, std::string_view key) {
  if (section == "network") return key == "verify_tls" || key == "ca_file";
  for (const Key& k : Keys())
    if (section == k.section && key == k.name) return true;
  return false;
}

}  // namespace

// Lines are numbered from 1. The section and whether it is known carry over from line to line.
std::vector<std::string> ConfigProblems(std::string_view text) {
  using Kind = platform::IniLine::Kind;
  std::vector<std::string> problems;
  std::string section;
  bool knownSection = false;
  int number = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // The '\r' of a CRLF file is dropped before the checks, so it is never taken as part of the
    // line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    auto problem = [&](const std::string& what) {
      problems.push_back("line " + std::to_string(number) + ": " + what);
    };
    // A NUL byte is valid UTF-8 but is still reported.
    if (!platform::IsValidUtf8(line) || line.find('\0') != std::string_view::npos) {
      problem("bytes that are not UTF-8 text");
      continue;
    }
    // Read as ParseConfig reads it: what is named here is exactly what it skips.
    const platform::IniLine read = platform::ReadIniLine(line, platform::IniCharset::Utf8);
    switch (read.kind) {
      case Kind::Blank:
      case Kind::Comment:
        break;
      case Kind::Section:
        section = read.name;
        knownSection = section == "services" || section == "patterns" || section == "network";
        if (!knownSection) problem("unknown section [" + section + "]");
        break;
      case Kind::Other:
        // An unread line with '[' and no '=' is taken as an unclosed header, for example
        // "[services". Any other unread line is reported as a malformed key line.
        if (line.find('[') != std::string_view::npos && line.find('=') == std::string_view::npos) {
          problem("a section header without its \"]\"");
          // The section becomes non-empty but unknown, so the keys under it are skipped silently
          // below.
          section = std::string(line);  // its keys belong to no section: reported here once
          knownSection = false;
        } else {
          problem("not a \"key = value\" line");
        }
        break;
      // The checks run in order. An empty name comes first, then no header yet, then an unknown
      // section (already reported), then an unknown key, and last a verify_tls value that
      // ParseFlag rejects.
      case Kind::Key:
        if (read.name.empty())
          problem("not a \"key = value\" line");
        else if (section.empty())
          problem("\"" + read.name + "\" outside a section");
        else if (!knownSection)
          break;  // its section was reported
        else if (!KnownKey(section, read.name))
          problem("unknown key \"" + read.name + "\" in [" + section + "]");
        else if (section == "network" && read.name == "verify_tls" && !ParseFlag(read.value))
          problem("verify_tls is true or false, not \"" + read.value + "\"");
        break;
    }
  }
  return problems;
}

// A missing or unreadable file prints nothing, matching LoadConfig's defaults.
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
