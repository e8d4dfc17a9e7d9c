/*
 * Checks that a Sandbox points HOME and the XDG folders inside its root while it lives, and that
 * afterwards the folder is gone and each variable, set or unset, is back as before.
 */
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace brisklet::test {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "(unset)";
}

TEST(SandboxTest, PointsTheUserFoldersInsideAndPutsThemBack) {
  const char* names[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                         "XDG_RUNTIME_DIR"};
  // Unsetting one variable first makes the test cover restoring an unset variable, which Env shows
  // as "(unset)".
  unsetenv("XDG_DATA_HOME");
  std::vector<std::string> before;
  for (const char* name : names) before.push_back(Env(name));
  std::filesystem::path root;
  {
    Sandbox sandbox;
    root = sandbox.Root();
    EXPECT_EQ(Env("HOME"), sandbox.Home().string());
    EXPECT_EQ(Env("XDG_CONFIG_HOME"), sandbox.ConfigHome().string());
    EXPECT_EQ(Env("XDG_CACHE_HOME"), sandbox.CacheHome().string());
    EXPECT_EQ(Env("XDG_RUNTIME_DIR"), sandbox.RuntimeDir().string());
    for (const char* name : names) {
      // rfind at position 0 tests a prefix: each value must start with the root followed by a
      // slash.
      EXPECT_EQ(Env(name).rfind(root.string() + "/", 0), 0u) << name;
    }
    EXPECT_TRUE(std::filesystem::is_directory(sandbox.Desktop()));
    EXPECT_TRUE(std::filesystem::is_directory(sandbox.CacheHome()));
    EXPECT_EQ(
        Sandbox::ReadFile(sandbox.ConfigHome() / "user-dirs.dirs"),
        "# written by the test sandbox\nXDG_DESKTOP_DIR=\"" + sandbox.Desktop().string() + "\"\n");
    // A nested file makes the folder non-empty, so its removal shows remove_all deleting contents
    // too.
    Sandbox::WriteFile(sandbox.CacheHome() / "brisklet/part", "x");
  }
  EXPECT_FALSE(std::filesystem::exists(root));
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(Env(names[i]), before[i]) << names[i];
}

}  // namespace
}  // namespace brisklet::test
