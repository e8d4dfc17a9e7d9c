#include "platform/instance_mark.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/codepage.h"
#include "tests/support/sandbox.h"

namespace brisklet::platform {
namespace {

// Runs TryAcquireInstanceMark(name) in a child process; its answer.
bool AcquiresInChild(const std::string& name) {
  const pid_t child = fork();
  if (child == 0) _exit(TryAcquireInstanceMark(name) ? 1 : 0);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

class InstanceMarkTest : public test::SandboxTest {};

TEST_F(InstanceMarkTest, OneProcessHoldsTheMarkUntilItEnds) {
  const std::string name = Gbk("青梧Brisklet");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const char answer = TryAcquireInstanceMark(name) ? '1' : '0';
    (void)!write(ready[1], &answer, 1);
    for (int i = 0; i < 100; ++i) usleep(100 * 1000);  // killed long before
    _exit(0);
  }
  pollfd wait{ready[0], POLLIN, 0};
  ASSERT_EQ(poll(&wait, 1, 5000), 1);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  EXPECT_EQ(answer, '1');

  EXPECT_FALSE(TryAcquireInstanceMark(name));       // held by the other process
  EXPECT_TRUE(AcquiresInChild(Gbk("另一个名字")));  // other names are free

  kill(holder, SIGKILL);  // a crash, not a clean exit: the mark still goes
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_TRUE(TryAcquireInstanceMark(name));
  EXPECT_TRUE(TryAcquireInstanceMark(name));  // asking again keeps it
  EXPECT_FALSE(AcquiresInChild(name));
}

// One user's second graphical session shares the runtime folder but gets its own program; the
// same display written another way is the same session.
TEST_F(InstanceMarkTest, TheMarkIsPerSession) {
  struct Case {
    const char* wayland;  // nullptr: unset
    const char* display;
    bool free;  // while the mark of WAYLAND_DISPLAY unset, DISPLAY ":1" is held
  } cases[] = {
      {nullptr, ":1", false},   {nullptr, ":1.0", false},    {nullptr, "unix:1", false},
      {nullptr, ":2", true},    {nullptr, "remote:1", true}, {"wayland-0", ":1", true},
      {nullptr, nullptr, true},
  };
  unsetenv("WAYLAND_DISPLAY");
  setenv("DISPLAY", ":1", 1);
  ASSERT_TRUE(TryAcquireInstanceMark("m"));
  for (const auto& c : cases) {
    c.wayland ? setenv("WAYLAND_DISPLAY", c.wayland, 1) : unsetenv("WAYLAND_DISPLAY");
    c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
    EXPECT_EQ(AcquiresInChild("m"), c.free)
        << (c.wayland ? c.wayland : "-") << " " << (c.display ? c.display : "-");
  }
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_EQ(SessionName(), "wayland:wayland-0");
  unsetenv("WAYLAND_DISPLAY");
  setenv("DISPLAY", "unix:3.1", 1);
  EXPECT_EQ(SessionName(), "x11::3");
}

TEST_F(InstanceMarkTest, NamesCannotReachOutsideTheRuntimeFolder) {
  EXPECT_TRUE(TryAcquireInstanceMark("../../x/y"));
  EXPECT_TRUE(TryAcquireInstanceMark(std::string(300, 'n')));
  EXPECT_FALSE(AcquiresInChild(std::string(300, 'n')));
  int marks = 0;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox_.RuntimeDir())) {
    EXPECT_EQ(entry.path().filename().string().rfind("brisklet-", 0), 0u);
    ++marks;
  }
  EXPECT_EQ(marks, 2);
  EXPECT_FALSE(std::filesystem::exists(sandbox_.Root() / "x"));
}

// The runtime folder is used as it is named ("ö" has no GBK form): the mark is made there and
// guards there.
TEST_F(InstanceMarkTest, TheMarkLivesInTheRuntimeFolderAsNamed) {
  const std::filesystem::path runtime = sandbox_.Root() / "run-jörg";
  std::filesystem::create_directories(runtime);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_TRUE(TryAcquireInstanceMark("AI"));
  EXPECT_FALSE(AcquiresInChild("AI"));
  EXPECT_FALSE(std::filesystem::is_empty(runtime));
}

// Without a session runtime folder the mark goes into the user's private state folder, made
// closed to others; a fallback folder that is a link (or another user's) guards nothing and
// nothing is written through it.
TEST_F(InstanceMarkTest, WithoutXdgRuntimeDirTheMarkIsPrivate) {
  unsetenv("XDG_RUNTIME_DIR");
  const std::filesystem::path run = sandbox_.StateHome() / "brisklet/run";
  EXPECT_TRUE(TryAcquireInstanceMark("AI"));
  EXPECT_FALSE(AcquiresInChild("AI"));
  struct stat st {};
  ASSERT_EQ(::lstat(run.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(std::filesystem::is_empty(run));

  std::filesystem::remove_all(run);
  const std::filesystem::path elsewhere = sandbox_.Root() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directory_symlink(elsewhere, run);
  EXPECT_TRUE(TryAcquireInstanceMark("other"));
  EXPECT_TRUE(AcquiresInChild("other"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(InstanceMarkTest, WithoutARuntimeFolderTheProgramRunsUnguarded) {
  setenv("XDG_RUNTIME_DIR", (sandbox_.Root() / "missing").c_str(), 1);
  EXPECT_TRUE(TryAcquireInstanceMark("m"));
  EXPECT_TRUE(AcquiresInChild("m"));
}

}  // namespace
}  // namespace brisklet::platform
