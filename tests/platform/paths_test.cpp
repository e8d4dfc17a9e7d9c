/*
 * Tests the folder functions against environment variables and files set up in a sandbox. Absolute
 * XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR are used; anything else
 * falls back under HOME. The desktop comes from user-dirs.dirs or XDG_DESKTOP_DIR. Every folder
 * returned ends in '/'. The tests change the process environment with setenv and unsetenv between
 * cases. Further checks cover the running program's path and EnsurePrivateFolder.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/codepage.h"
#include "tests/support/sandbox.h"

namespace brisklet::platform {
namespace {

class PathsTest : public test::SandboxTest {
 protected:
  // Has no trailing '/', so expectations append "/.config/..." and similar tails to it.
  std::string Home() const { return sandbox_.Home().string(); }
  void WriteUserDirs(const std::string& content) {
    test::Sandbox::WriteFile(sandbox_.ConfigHome() / "user-dirs.dirs", content);
  }
};

TEST_F(PathsTest, FoldersFollowTheXdgVariables) {
  EXPECT_EQ(SettingsFolder(), Home() + "/.config/brisklet/");
  EXPECT_EQ(AutostartFolder(), Home() + "/.config/autostart/");
  EXPECT_EQ(CacheFolder(), Home() + "/.cache/brisklet/");
  EXPECT_EQ(RuntimeFolder(), sandbox_.RuntimeDir().string() + "/");

  // The trailing '/' of the variable does not double: the result is "/elsewhere/cfg/brisklet/".
  setenv("XDG_CONFIG_HOME", "/elsewhere/cfg/", 1);
  setenv("XDG_CACHE_HOME", "/elsewhere/cache", 1);
  EXPECT_EQ(SettingsFolder(), "/elsewhere/cfg/brisklet/");
  EXPECT_EQ(CacheFolder(), "/elsewhere/cache/brisklet/");
}

// A relative XDG_CONFIG_HOME is treated like an unset one. A HOME ending in '/' still yields
// single slashes. With no XDG_RUNTIME_DIR, the runtime folder is "run/" inside the state folder.
TEST_F(PathsTest, UnsetOrRelativeVariablesFallBackToTheHomeFolder) {
  setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
  unsetenv("XDG_CACHE_HOME");
  unsetenv("XDG_RUNTIME_DIR");
  unsetenv("XDG_STATE_HOME");
  setenv("HOME", (Home() + "/").c_str(), 1);
  EXPECT_EQ(SettingsFolder(), Home() + "/.config/brisklet/");
  EXPECT_EQ(CacheFolder(), Home() + "/.cache/brisklet/");
  EXPECT_EQ(StateFolder(), Home() + "/.local/state/brisklet/");
  EXPECT_EQ(RuntimeFolder(), Home() + "/.local/state/brisklet/run/");  // never a shared /tmp
}

// Folders are the file system's bytes, whatever the language of the desktop: characters GBK
// cannot hold (Á, ö, 한, ש) stay as they are.
TEST_F(PathsTest, FoldersKeepTheFileSystemsBytes) {
  struct Case {
    const char* home;
    const char* configHome;         // nullptr: unset
    const char* desktopLine;        // of user-dirs.dirs; nullptr: no file
    std::string settings, desktop;  // after the sandbox's root
  } cases[] = {
      {"/jörg", nullptr, nullptr, "/jörg/.config/brisklet/", "/jörg/Desktop/"},
      {"/u", "/cönfig", "XDG_DESKTOP_DIR=\"$HOME/Área de Trabalho\"\n", "/cönfig/brisklet/",
       "/u/Área de Trabalho/"},
      {"/한", nullptr, "XDG_DESKTOP_DIR=\"$HOME/바탕 화면\"\n", "/한/.config/brisklet/",
       "/한/바탕 화면/"},
      {"/u", "/שולחן", "XDG_DESKTOP_DIR=\"$HOME/שולחן העבודה\"\n", "/שולחן/brisklet/",
       "/u/שולחן העבודה/"},
  };
  const std::string root = sandbox_.Root().string();
  unsetenv("XDG_CACHE_HOME");
  unsetenv("XDG_DESKTOP_DIR");
  for (const auto& c : cases) {
    setenv("HOME", (root + c.home).c_str(), 1);
    if (c.configHome != nullptr)
      setenv("XDG_CONFIG_HOME", (root + c.configHome).c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    // user-dirs.dirs lives in XDG_CONFIG_HOME when set, otherwise in HOME/.config. It is removed
    // first so a file from an earlier case cannot carry over.
    const std::string configHome = c.configHome ? root + c.configHome : root + c.home + "/.config";
    std::filesystem::remove(configHome + "/user-dirs.dirs");
    if (c.desktopLine != nullptr)
      test::Sandbox::WriteFile(configHome + "/user-dirs.dirs", c.desktopLine);
    EXPECT_EQ(SettingsFolder(), root + c.settings) << c.home;
    EXPECT_EQ(DesktopFolder(), root + c.desktop) << c.home;
    // Follows HOME in every case, because XDG_CACHE_HOME was unset before the loop.
    EXPECT_EQ(CacheFolder(), root + c.home + "/.cache/brisklet/") << c.home;
  }
}

// An expected value starting with '!' is absolute; any other is appended to the home folder.
struct DesktopCase {
  const char* userDirs;  // nullptr: no file
  const char* environment;
  std::string expected;  // UTF-8, after the home folder
};

// $HOME expands only as a whole word, and a bare "$HOME" gives the home folder itself. A
// backslash-escaped quote is kept. A relative value, or "$HOMEX", falls back to "Desktop". Of two
// desktop lines, the last wins, unlike the ini lookups, where the first does. XDG_DESKTOP_DIR is
// used when the file has no desktop line.
TEST_F(PathsTest, DesktopComesFromUserDirs) {
  const DesktopCase cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/桌面\"\n", nullptr, "/桌面/"},
      {"# c\nXDG_DOWNLOAD_DIR=\"$HOME/dl\"\n  XDG_DESKTOP_DIR=\"$HOME/a\\\"b\"\n", nullptr,
       "/a\"b/"},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", nullptr, "/"},
      {"XDG_DESKTOP_DIR=\"$HOMEX/d\"\n", nullptr, "/Desktop/"},  // not $HOME
      {"XDG_DESKTOP_DIR=\"rel/d\"\n", nullptr, "/Desktop/"},     // not absolute
      {"XDG_DESKTOP_DIR=\"$HOME/1\"\nXDG_DESKTOP_DIR=\"$HOME/2\"\n", nullptr, "/2/"},
      {nullptr, nullptr, "/Desktop/"},
      {"XDG_MUSIC_DIR=\"$HOME/m\"\n", "/env/desk", "!/env/desk/"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(sandbox_.ConfigHome() / "user-dirs.dirs");
    if (c.userDirs != nullptr) WriteUserDirs(c.userDirs);
    if (c.environment != nullptr) {
      setenv("XDG_DESKTOP_DIR", c.environment, 1);
    } else {
      unsetenv("XDG_DESKTOP_DIR");
    }
    const std::string expected = c.expected[0] == '!' ? c.expected.substr(1) : Home() + c.expected;
    EXPECT_EQ(DesktopFolder(), expected) << (c.userDirs ? c.userDirs : "(no file)");
  }
  // Unset so later tests start without the variable.
  unsetenv("XDG_DESKTOP_DIR");
}

TEST(ProgramPath, NamesThisTestProgram) {
  EXPECT_EQ(ProgramFileName(), "platform_tests");
  // ProgramFolder must end in '/' for this join to equal ProgramPath.
  EXPECT_EQ(ProgramFolder() + ProgramFileName(), ProgramPath());
  EXPECT_EQ(ProgramPath().front(), '/');
}

// A private folder is the user's own, not a link, and closed to everyone else; anything else
// is refused and left as it is.
TEST_F(PathsTest, PrivateFoldersAreTheUsersAloneOrRefused) {
  // A missing nested path is created with its parents and gets mode 0700.
  const std::filesystem::path root = sandbox_.Root();
  const std::string fresh = (root / "a/b/private").string();
  ASSERT_TRUE(EnsurePrivateFolder(fresh));
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::filesystem::create_directories(root / "open");
  ::chmod((root / "open").c_str(), 0777);
  // An existing folder of the user's own with mode 0777 is accepted and tightened to 0700.
  EXPECT_TRUE(EnsurePrivateFolder((root / "open").string()));  // the user's own: closed
  ASSERT_EQ(::stat((root / "open").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::filesystem::create_directory_symlink(root / "open", root / "link");
  // A link to that same folder is refused, with or without a trailing '/'. So are a regular file
  // and a relative path.
  EXPECT_FALSE(EnsurePrivateFolder((root / "link").string()));
  EXPECT_FALSE(EnsurePrivateFolder((root / "link/").string()));
  test::Sandbox::WriteFile(root / "file", "x");
  EXPECT_FALSE(EnsurePrivateFolder((root / "file").string()));
  EXPECT_FALSE(EnsurePrivateFolder("relative/x"));
  if (::geteuid() == 0) {  // only root can give a folder to another user
    std::filesystem::create_directories(root / "theirs");
    ASSERT_EQ(::chown((root / "theirs").c_str(), 4242, 4242), 0);
    EXPECT_FALSE(EnsurePrivateFolder((root / "theirs").string()));
  }
}

}  // namespace
}  // namespace brisklet::platform
