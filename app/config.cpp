#include "app/config.h"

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
struct Key {
  const char* section;
  const char* name;
  Field field;
};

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

bool Config::WantsBuiltin() const {
  for (const std::string* value : {&maker, &qrUpload, &qrSite})
    if (platform::EqualsIgnoreAsciiCase(*value, kBuiltin)) return true;
  return false;
}

std::string ConfigPath() { return platform::SettingsFolder() + "brisklet.conf"; }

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

void ApplyNetworkConfig(const Config& config) {
  platform::http::SetTlsPolicy({.verify = config.verifyTls, .caFile = config.caFile});
}

Config LoadConfig() {
  auto text = platform::ReadWholeFile(ConfigPath());
  return text ? ParseConfig(*text) : Config();
}

}  // namespace brisklet::app
