/*
 * Tests how CreateFolders builds nested folders and how RemoveTreeInside deletes a tree only when
 * the target lies strictly inside a given root. SetUp builds a fresh temporary folder holding a
 * root two levels deep with non-ASCII names and a file inside it, and a sibling `precious` folder
 * outside the root. The refusal and link tests then check that `precious/keep` and the file in the
 * root survive.
 */
#include "platform/fs/folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace brisklet::platform::fs {
namespace {

// lstat does not follow links, so a symlink counts as present whatever its target is.
bool Exists(const std::string& utf8) {
  struct stat st {};
  return ::lstat(utf8.c_str(), &st) == 0;
}

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brisklet-folder-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The root sits two levels below dir_, so `precious` is outside it and reachable only by
    // climbing out.
    root_ = dir_ + "/cäche/临时下载文件";
    // The trailing slash checks that CreateFolders accepts a path ending in a separator.
    ASSERT_TRUE(CreateFolders(root_ + "/a.zip/"));
    std::ofstream(root_ + "/a.zip/1.ling") << "x";
    ASSERT_TRUE(CreateFolders(dir_ + "/precious"));
    std::ofstream(dir_ + "/precious/keep") << "k";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_, root_;
};

TEST_F(FolderTest, CreatesEveryMissingParent) {
  EXPECT_TRUE(Exists(root_ + "/a.zip/1.ling"));
  EXPECT_TRUE(CreateFolders(root_ + "/a.zip"));  // existing: fine
}

TEST_F(FolderTest, RemovesATreeInsideItsRoot) {
  // Removing a tree that is already gone still returns true, as the second call shows.
  EXPECT_TRUE(RemoveTreeInside(root_, root_ + "/a.zip/"));
  EXPECT_FALSE(Exists(root_ + "/a.zip"));
  EXPECT_TRUE(Exists(root_));
  EXPECT_TRUE(RemoveTreeInside(root_, root_ + "/a.zip/"));  // already gone
}

TEST_F(FolderTest, RefusesEverythingThatIsNotStrictlyInside) {
  // The targets are the root itself, its parent, a path inside it that climbs out through "..",
  // the outside folder named directly, and "/".
  for (const std::string& target : {root_, root_ + "/..", root_ + "/a.zip/../../../precious",
                                    dir_ + "/precious", std::string("/")}) {
    EXPECT_FALSE(RemoveTreeInside(root_, target)) << target;
  }
  EXPECT_TRUE(Exists(dir_ + "/precious/keep"));
  EXPECT_TRUE(Exists(root_ + "/a.zip/1.ling"));
}

TEST_F(FolderTest, LinksInsideAreRemovedNotFollowed) {
  ASSERT_EQ(::symlink((dir_ + "/precious").c_str(), (root_ + "/a.zip/link").c_str()), 0);
  ASSERT_EQ(::symlink((dir_ + "/precious").c_str(), (root_ + "/escape").c_str()), 0);
  // `escape` lies inside the root by name, but its target is outside, so it is refused. The link
  // inside a.zip is removed along with a.zip without its target being emptied.
  EXPECT_FALSE(RemoveTreeInside(root_, root_ + "/escape"));  // resolves outside
  EXPECT_TRUE(RemoveTreeInside(root_, root_ + "/a.zip"));
  EXPECT_TRUE(Exists(dir_ + "/precious/keep"));
}

}  // namespace
}  // namespace brisklet::platform::fs
