#include "platform/fs/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

namespace brisklet::platform::fs {
namespace {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brisklet-fs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  // A path inside the temporary folder.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string dir_;
};

// Paths are the file system's bytes: a name GBK cannot hold lands as it is.
TEST_F(FileTest, NamesLandOnDiskAsTheyAre) {
  File f = File::Create(Path("报告 Á한ש.pdf"));
  ASSERT_TRUE(f.IsOpen());
  ASSERT_TRUE(f.Append("abc", 3));
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(Read(Path("报告 Á한ש.pdf")), "abc");
  struct stat st {};
  EXPECT_EQ(::stat((dir_ + "/报告 Á한ש.pdf").c_str(), &st), 0);
}

TEST_F(FileTest, PositionedWritesPastFourGibibytesLeaveHoles) {
  File f = File::Create(Path("big"));
  const std::int64_t size = (std::int64_t{5} << 30) + 3;
  ASSERT_TRUE(f.SetSize(size));
  ASSERT_TRUE(f.WriteAt(size - 3, "xyz", 3));
  ASSERT_TRUE(f.WriteAt(0, "a", 1));
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(FileSize(Path("big")), size);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/big").c_str(), &st), 0);
  EXPECT_LT(st.st_blocks * 512, std::int64_t{1} << 24);  // sparse: nothing like 5 GiB on disk
  std::ifstream in(dir_ + "/big", std::ios::binary);
  in.seekg(size - 4);
  char tail[4];
  in.read(tail, 4);
  EXPECT_EQ(std::string(tail, 4), std::string("\0xyz", 4));
}

TEST_F(FileTest, AppendFileJoinsPartsInOrderAndChecksTheirLength) {
  Write(Path("1.ling"), "hello ");
  Write(Path("2.ling"), std::string(3 << 20, 'w'));
  File out = File::Create(Path("joined"));
  ASSERT_TRUE(out.AppendFile(Path("1.ling"), 6));
  ASSERT_TRUE(out.AppendFile(Path("2.ling"), 3 << 20));
  EXPECT_FALSE(out.AppendFile(Path("1.ling"), 7));  // not the length it must have
  EXPECT_FALSE(out.AppendFile(Path("3.ling"), 0));  // missing
  ASSERT_TRUE(out.Close());
  EXPECT_EQ(Read(Path("joined")), "hello " + std::string(3 << 20, 'w'));
}

TEST_F(FileTest, RenameReplacesAndSizeTellsAbsence) {
  Write(Path("a.tmp"), "new");
  Write(Path("a"), "old content");
  ASSERT_TRUE(RenameFile(Path("a.tmp"), Path("a")));
  EXPECT_EQ(Read(Path("a")), "new");
  EXPECT_EQ(FileSize(Path("a.tmp")), -1);
  EXPECT_TRUE(RemoveFile(Path("a")));
  EXPECT_TRUE(RemoveFile(Path("a")));
  EXPECT_EQ(FileSize(Path("a")), -1);
}

TEST_F(FileTest, RenameNoReplaceKeepsWhatIsThere) {
  Write(Path("b.tmp"), "new");
  Write(Path("b"), "old content");
  EXPECT_EQ(RenameNoReplace(Path("b.tmp"), Path("b")), EEXIST);
  EXPECT_EQ(Read(Path("b")), "old content");
  EXPECT_EQ(Read(Path("b.tmp")), "new");
  EXPECT_EQ(RenameNoReplace(Path("b.tmp"), Path("c")), 0);
  EXPECT_EQ(Read(Path("c")), "new");
  EXPECT_EQ(FileSize(Path("b.tmp")), -1);
  EXPECT_EQ(RenameNoReplace(Path("missing"), Path("d")), ENOENT);
  EXPECT_EQ(FileSize(Path("d")), -1);
}

}  // namespace
}  // namespace brisklet::platform::fs

namespace brisklet::platform::fs {
namespace {

// A lock is one job's: a second open of the same file cannot take it until the first closes,
// and a file removed or replaced meanwhile is no longer at its path.
// What another user or a server may have planted under a name the program opens: a link (to a
// file, to /dev/zero), a FIFO, a second name of another file, a file of another user. Every
// open refuses it at once (never follows it, never waits on it) and leaves the target as it is.
TEST_F(FileTest, OpensRefuseWhatIsNotTheUsersOwnPlainFile) {
  const std::string victim = Path("victim");
  Write(victim, "keep me");
  struct Planted {
    const char* name;
    std::function<void(const std::string&)> plant;
    int error;
  };
  const std::vector<Planted> planted = {
      {"link to a file",
       [&](const std::string& at) { ASSERT_EQ(::symlink(victim.c_str(), at.c_str()), 0); }, ELOOP},
      {"link to /dev/zero",
       [](const std::string& at) { ASSERT_EQ(::symlink("/dev/zero", at.c_str()), 0); }, ELOOP},
      {"fifo", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, EPERM},
      {"second name",
       [&](const std::string& at) { ASSERT_EQ(::link(victim.c_str(), at.c_str()), 0); }, EPERM},
  };
  using Open = File (*)(const std::string&);
  const std::pair<const char*, Open> opens[] = {{"Create", &File::Create},
                                                {"OpenOrCreate", &File::OpenOrCreate},
                                                {"OpenExisting", &File::OpenExisting},
                                                {"OpenForReading", &File::OpenForReading}};
  for (const auto& p : planted) {
    for (const auto& [openName, open] : opens) {
      SCOPED_TRACE(std::string(p.name) + ", " + openName);
      const std::string at = Path("planted");
      ::unlink(at.c_str());
      p.plant(at);
      File f = open(at);
      EXPECT_FALSE(f.IsOpen());
      EXPECT_EQ(f.LastError(), p.error);
      File creator = File::CreateNew(at);
      EXPECT_FALSE(creator.IsOpen());
      EXPECT_EQ(creator.LastError(), EEXIST);
      EXPECT_FALSE(TruncateFile(at, 0));
      File joined = File::Create(Path("joined"));
      EXPECT_FALSE(joined.AppendFile(at, 7));
      EXPECT_EQ(Read(victim), "keep me");
    }
  }
  if (::geteuid() == 0) {  // only root can give a file to another user
    const std::string theirs = Path("theirs");
    Write(theirs, "theirs");
    ASSERT_EQ(::chown(theirs.c_str(), 4242, 4242), 0);
    EXPECT_FALSE(File::OpenOrCreate(theirs).IsOpen());
    EXPECT_FALSE(File::Create(theirs).IsOpen());
    EXPECT_EQ(Read(theirs), "theirs");
  }
}

TEST_F(FileTest, ReadAllStopsAtItsCapAndIdentitySaysWhichFile) {
  Write(Path("a"), "0123456789");
  File f = File::OpenForReading(Path("a"));
  std::string content;
  ASSERT_TRUE(f.ReadAll(content, 10));
  EXPECT_EQ(content, "0123456789");
  EXPECT_FALSE(f.ReadAll(content, 9));
  EXPECT_EQ(f.LastError(), EFBIG);
  Write(Path("b"), "0123456789");
  EXPECT_EQ(File::OpenForReading(Path("a")).Id(), f.Id());
  EXPECT_FALSE(File::OpenForReading(Path("b")).Id() == f.Id());
  ASSERT_EQ(::rename(Path("b").c_str(), Path("a").c_str()), 0);  // another file, same name
  EXPECT_FALSE(File::OpenForReading(Path("a")).Id() == f.Id());
}

TEST(FileLockTest, OneHolderAtATimeAndOnlyWhileTheNameStays) {
  char tmpl[] = "/tmp/brisklet-lock-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/state";
  File first = File::OpenOrCreate(path);
  ASSERT_TRUE(first.WriteAt(0, "kept", 4));
  ASSERT_TRUE(first.TryLock());
  File second = File::OpenOrCreate(path);
  EXPECT_EQ(second.Size(), 4);  // opened, not emptied
  EXPECT_FALSE(second.TryLock());
  EXPECT_TRUE(first.IsAt(path));
  ASSERT_TRUE(first.Close());
  EXPECT_TRUE(second.TryLock());
  ASSERT_TRUE(RemoveFile(path));
  EXPECT_FALSE(second.IsAt(path));
  File third = File::OpenOrCreate(path);
  EXPECT_FALSE(second.IsAt(path));
  EXPECT_TRUE(third.IsAt(path));
  ASSERT_TRUE(third.WriteAt(0, "abcdef", 6));
  ASSERT_TRUE(third.ContinueAt(2));
  ASSERT_TRUE(third.Append("XY", 2));
  EXPECT_EQ(third.Size(), 4);
  EXPECT_TRUE(TruncateFile(path, 1));
  EXPECT_EQ(FileSize(path), 1);
  EXPECT_TRUE(SyncFolderOf(path));
  std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
}

}  // namespace
}  // namespace brisklet::platform::fs
