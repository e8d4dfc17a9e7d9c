// The tray program's own files under a config folder named in any language: the folder is the
// file system's bytes, so characters GBK cannot hold (Á, ö, 한, ש) never turn into "?".
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/autostart.h"
#include "app/core/config.h"
#include "app/core/settings_file.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "tests/support/sandbox.h"

namespace brisklet::app {
namespace {

class DesktopFilesTest : public test::SandboxTest {};

TEST_F(DesktopFilesTest, AutostartSettingsAndConfigLiveUnderTheConfigFolderAsNamed) {
  const std::string root = sandbox_.Root().string();
  struct Case {
    std::string home;
    const char* configHome;  // after the root; nullptr: unset (~/.config)
    std::string expected;    // the config folder the files must be in
  } cases[] = {
      {root + "/u", "/cönfig", root + "/cönfig"},
      {root + "/jörg", nullptr, root + "/jörg/.config"},
      {root + "/u", "/Área/설정", root + "/Área/설정"},
      {root + "/ש", nullptr, root + "/ש/.config"},
  };
  for (const Case& c : cases) {
    ::setenv("HOME", c.home.c_str(), 1);
    if (c.configHome)
      ::setenv("XDG_CONFIG_HOME", (root + c.configHome).c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    const std::filesystem::path folder = c.expected;

    RegisterAutostart();
    EXPECT_NE(test::Sandbox::ReadFile(folder / "autostart" / "AI.desktop").find("Exec="),
              std::string::npos)
        << c.expected;

    ASSERT_TRUE(WriteSetting(platform::Gbk("线程数量"), "8")) << c.expected;
    EXPECT_EQ(test::Sandbox::ReadFile(folder / "brisklet" / "Accounts.ini"),
              platform::Gbk("[云服务器]\n线程数量=8\n"));
    EXPECT_EQ(ReadThreadCountSetting(), 8) << c.expected;

    test::Sandbox::WriteFile(folder / "brisklet" / "brisklet.conf",
                             "[services]\nmaker = maker.test:8443\n");
    EXPECT_EQ(LoadConfig().maker, "maker.test:8443") << c.expected;
  }
  for (auto& entry : std::filesystem::recursive_directory_iterator(sandbox_.Root()))
    EXPECT_EQ(entry.path().string().find('?'), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace brisklet::app
