#pragma once
// The settings file "Accounts.ini" in the settings folder, section 云服务器. Values are GBK
// texts; the path is computed anew at every access and no handle stays open.
#include <cstdint>
#include <string>
#include <string_view>

namespace brisklet::app {

// $XDG_CONFIG_HOME/brisklet/Accounts.ini (the file system's bytes; the file holds GBK).
std::string SettingsPath();
std::string ReadSetting(std::string_view key, std::string_view defaultValue);
// False when the file could not be written; callers ignore it, the running value stands.
// Line breaks in the value are written as spaces: a value is one line of the file and must
// not be able to add keys or sections to it.
bool WriteSetting(std::string_view key, std::string_view value);

// A setting's text as an integer: optional blanks and sign, then the leading decimal digits;
// 0 when there are none. Saturates at the 32-bit limits.
std::int32_t SettingToInt(std::string_view text);

// The stored thread count: 线程数量 as an integer from its leading digits, 32 when that gives 0.
std::int32_t StoredThreadCount();

// The thread count as a download window reads it when created: StoredThreadCount, also stored
// in AppState::threadCount.
int ReadThreadCountSetting();

// The engine as start-up reads it: 下载器引擎 with the default "0", as an integer.
int ReadEngineSetting();

}  // namespace brisklet::app
