#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/codepage.h"
#include "tests/support/sandbox.h"

namespace brisklet::platform {
namespace {

class AutostartTest : public test::SandboxTest {
 protected:
  std::filesystem::path EntryPath() const {
    return sandbox_.ConfigHome() / "autostart" / "AI.desktop";
  }
  std::string Entry() const { return test::Sandbox::ReadFile(EntryPath()); }
  AutostartOutcome Ensure(std::string_view program) {
    return EnsureAutostartEntry("AI", program, Gbk("青梧AI多线程下载"), Gbk("多线程下载"));
  }
};

TEST_F(AutostartTest, WritesAnEntryThatSaysWhatItIsAndStartsTheProgram) {
  // The program's path is the file system's bytes: "ö" has no GBK form.
  ASSERT_EQ(Ensure("/home/jörg/青梧/brisklet"), AutostartOutcome::Created);
  EXPECT_EQ(Entry(),
            "[Desktop Entry]\nType=Application\nName=青梧AI多线程下载\nComment=多线程下载\n"
            "Exec=\"/home/jörg/青梧/brisklet\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
}

// The icon of the icon theme goes into a new entry, and into an old one that is rewritten.
TEST_F(AutostartTest, EntriesCarryTheProgramsIcon) {
  auto ensure = [](std::string_view program) {
    return EnsureAutostartEntry("AI", program, "t", "c", "brisklet");
  };
  ASSERT_EQ(ensure("/usr/bin/brisklet"), AutostartOutcome::Created);
  EXPECT_EQ(Entry(),
            "[Desktop Entry]\nType=Application\nName=t\nComment=c\nExec=\"/usr/bin/brisklet\"\n"
            "Icon=brisklet\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  test::Sandbox::WriteFile(EntryPath(), "[Desktop Entry]\nName=t\nComment=c\nExec=\"/old\"\n");
  ASSERT_EQ(ensure("/usr/bin/brisklet"), AutostartOutcome::Refreshed);
  EXPECT_EQ(Entry(),
            "[Desktop Entry]\nName=t\nComment=c\nExec=\"/usr/bin/brisklet\"\nIcon=brisklet\n");
  EXPECT_EQ(ensure("/usr/bin/brisklet"), AutostartOutcome::Kept);
}

TEST_F(AutostartTest, AnEntryThatStartsTheProgramIsNotWrittenAgain) {
  ASSERT_EQ(Ensure("/usr/bin/brisklet"), AutostartOutcome::Created);
  struct stat before {};
  ASSERT_EQ(::stat(EntryPath().c_str(), &before), 0);
  EXPECT_EQ(Ensure("/usr/bin/brisklet"), AutostartOutcome::Kept);
  struct stat after {};
  ASSERT_EQ(::stat(EntryPath().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // an atomic rewrite would give a new file
}

// The desktops' own switches stay; the Exec line follows the program when it moves; Name and
// Comment are added to an entry of an earlier version ("Name=AI") and kept otherwise.
TEST_F(AutostartTest, AUsersEntryKeepsItsSwitchAndFollowsTheProgram) {
  struct Case {
    const char* before;
    const char* after;
    AutostartOutcome outcome;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nName=AI\nExec=\"/old/brisklet\"\nTerminal=false\n"
       "X-GNOME-Autostart-enabled=false\n",
       "[Desktop Entry]\nType=Application\nName=青梧AI多线程下载\nExec=\"/new/brisklet\"\n"
       "Terminal=false\nX-GNOME-Autostart-enabled=false\nComment=多线程下载\n",
       AutostartOutcome::Refreshed},
      {"[Desktop Entry]\nHidden=true\nName=Mine\nComment=c\nExec=\"/new/brisklet\"\n",
       "[Desktop Entry]\nHidden=true\nName=Mine\nComment=c\nExec=\"/new/brisklet\"\n",
       AutostartOutcome::Kept},
      {"# mine\n[Desktop Entry]\nName[de]=Herunterlader\nExec = /old\nComment=c\nName=n\n"
       "[Desktop Action x]\nExec=/other\n",
       "# mine\n[Desktop Entry]\nName[de]=Herunterlader\nExec=\"/new/brisklet\"\nComment=c\n"
       "Name=n\n[Desktop Action x]\nExec=/other\n",
       AutostartOutcome::Refreshed},
      {"[Desktop Entry]\nHidden=true\n",
       "[Desktop Entry]\nHidden=true\nExec=\"/new/brisklet\"\nName=青梧AI多线程下载\n"
       "Comment=多线程下载\n",
       AutostartOutcome::Refreshed},
      {"not an entry at all",
       "[Desktop Entry]\nType=Application\nName=青梧AI多线程下载\nComment=多线程下载\n"
       "Exec=\"/new/brisklet\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n",
       AutostartOutcome::Refreshed},
  };
  for (const auto& c : cases) {
    test::Sandbox::WriteFile(EntryPath(), c.before);
    EXPECT_EQ(Ensure("/new/brisklet"), c.outcome) << c.before;
    EXPECT_EQ(Entry(), c.after) << c.before;
  }
}

TEST_F(AutostartTest, AnEntryThatCannotBeReadIsLeftAlone) {
  std::filesystem::create_directories(EntryPath() / "x");  // a folder in its place
  EXPECT_EQ(Ensure("/new/brisklet"), AutostartOutcome::Failed);
  EXPECT_TRUE(std::filesystem::exists(EntryPath() / "x"));
  std::filesystem::remove_all(EntryPath());

  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  test::Sandbox::WriteFile(EntryPath(), "[Desktop Entry]\nHidden=true\n");
  ASSERT_EQ(::chmod(EntryPath().c_str(), 0), 0);
  EXPECT_EQ(Ensure("/new/brisklet"), AutostartOutcome::Failed);
  ASSERT_EQ(::chmod(EntryPath().c_str(), 0600), 0);
  EXPECT_EQ(Entry(), "[Desktop Entry]\nHidden=true\n");
}

TEST_F(AutostartTest, QuotesThePathSoTheSessionRunsExactlyIt) {
  ASSERT_EQ(Ensure("/a b/$x`y\"z\\w%1"), AutostartOutcome::Created);
  // Quoting rule first (\ before " ` $ \), then the string escape (\ doubled), then %% ; a
  // path with "%" goes through env (GLib looks the program up before expanding "%%").
  EXPECT_NE(Entry().find("Exec=env \"/a b/\\\\$x\\\\`y\\\\\"z\\\\\\\\w%%1\"\n"), std::string::npos)
      << Entry();
  EXPECT_EQ(Ensure("/a b/$x`y\"z\\w%1"), AutostartOutcome::Kept);
}

// The entry for a program whose path holds every character the entry must escape passes the
// desktop-entry validator and starts exactly that program through GLib's launcher.
TEST_F(AutostartTest, TheDesktopsLauncherStartsAProgramWithSpecialCharacters) {
  for (const char* tool : {"/usr/bin/gio", "/usr/bin/desktop-file-validate"})
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  for (const std::string folder : {"a b", "p%q %f", "$x`y\"z\\w 'q'", "青梧 ö"}) {
    SCOPED_TRACE(folder);
    const std::filesystem::path dir = sandbox_.Root() / folder;
    const std::filesystem::path ran = sandbox_.Root() / "ran";
    std::filesystem::create_directories(dir);
    test::Sandbox::WriteFile(dir / "prog", "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$#\" > \"$RAN\"\n");
    ASSERT_EQ(::chmod((dir / "prog").c_str(), 0755), 0);
    std::filesystem::remove(EntryPath());
    ASSERT_EQ(Ensure((dir / "prog").string()), AutostartOutcome::Created);
    const std::string quoted = "'" + EntryPath().string() + "'";
    EXPECT_EQ(std::system(("desktop-file-validate " + quoted).c_str()), 0) << Entry();
    std::filesystem::remove(ran);
    ASSERT_EQ(std::system(("RAN='" + ran.string() + "' gio launch " + quoted).c_str()), 0)
        << Entry();
    // The launcher returns before the program has run: wait for what it writes, not for the
    // file, which the shell makes before printf fills it.
    for (int i = 0; i < 100 && test::Sandbox::ReadFile(ran).empty(); ++i) ::usleep(20000);
    EXPECT_EQ(test::Sandbox::ReadFile(ran), (dir / "prog").string() + "|0") << Entry();
  }
}

TEST_F(AutostartTest, RefusesWhatWouldLeaveTheFolderOrBreakTheEntry) {
  EXPECT_EQ(EnsureAutostartEntry("../AI", "/bin/b", "t", "c"), AutostartOutcome::Failed);
  EXPECT_EQ(EnsureAutostartEntry("..", "/bin/b", "t", "c"), AutostartOutcome::Failed);
  EXPECT_EQ(EnsureAutostartEntry("", "/bin/b", "t", "c"), AutostartOutcome::Failed);
  EXPECT_EQ(EnsureAutostartEntry("AI", "/bin/b\nExec=evil", "t", "c"), AutostartOutcome::Failed);
  EXPECT_EQ(EnsureAutostartEntry("AI", "", "t", "c"), AutostartOutcome::Failed);
  EXPECT_EQ(EnsureAutostartEntry("AI", "/bin/b", "t\nHidden=true", "c"), AutostartOutcome::Failed);
  EXPECT_FALSE(std::filesystem::exists(sandbox_.ConfigHome() / "autostart"));
}

TEST_F(AutostartTest, AnUnwritableFolderFails) {
  test::Sandbox::WriteFile(sandbox_.ConfigHome() / "autostart", "a file, not a folder");
  EXPECT_EQ(Ensure("/bin/b"), AutostartOutcome::Failed);
}

}  // namespace
}  // namespace brisklet::platform
