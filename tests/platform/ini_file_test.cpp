/*
 * Tests IniText, which parses and edits ini text in memory, and the file functions built on it.
 * Lookups ignore ASCII case in names, trim blanks, strip quotes, and let the first match win. GBK
 * double-byte pairs are never split, case-folded or read as brackets. In the UTF-8 configuration
 * mode, a leading mark and comment lines are skipped. Writes change or add one line, keep the
 * file's spelling and line ends, and refuse names that would corrupt the file. The file functions
 * are then run in a sandbox folder.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "tests/support/sandbox.h"

namespace brisklet::platform {
namespace {

using platform::Gbk;

// value is std::nullopt when the key must not be found, which differs from a found empty value
// such as the "k=" case.
struct ReadCase {
  std::string content, section, key;
  std::optional<std::string> value;
};

// A quoted value keeps blanks inside its quotes, and an unmatched quote stays part of the value.
// When a section or key appears twice, the first one is used. A line without '=' defines no key.
TEST(IniText, FindsValuesAsTheProfileCallsDo) {
  const ReadCase cases[] = {
      {"[S]\nk=v\n", "S", "k", "v"},
      {"[s]\n K = v \t\n", "S", "k", "v"},  // names ignore ASCII case; blanks trimmed
      {"  [ S ]  \nk=\"quoted \"\n", "S", "k", "quoted "},
      {"[S]\nk='a'\n", "S", "k", "a"},
      {"[S]\nk=\"a\n", "S", "k", "\"a"},
      {"[S]\r\nk=v\r\n", "S", "k", "v"},
      {"[S]\nk=a=b;c\n", "S", "k", "a=b;c"},  // no inline comments in profile files
      {"[S]\nk=\n", "S", "k", ""},
      {"[T]\nk=v\n[S]\nx=1\n", "S", "k", std::nullopt},
      {"[S]\nk=1\n[S]\nk=2\n", "S", "k", "1"},  // the first section counts
      {"[S]\nk=1\nK=2\n", "S", "k", "1"},
      {"k=v\n[S]\n", "S", "k", std::nullopt},  // a key before any section
      {"[S]\nk\n", "S", "k", std::nullopt},
      {"", "S", "k", std::nullopt},
      {Gbk("[云服务器]\n线程数量=8\n"), Gbk("云服务器"), Gbk("线程数量"), "8"},
      {"[\xB0\x61]\nk=v\n", "\xB0\x41", "k", std::nullopt},  // a trail byte is not case-folded
      {"[\xB0\x5D]\nk=v\n", "\xB0\x5D", "k", "v"},           // nor taken for "]"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IniText(c.content).Value(c.section, c.key), c.value) << c.content;
  }
}

// With IniCharset::Utf8, the leading mark and ';' or '#' lines are skipped. The cases show that a
// ';' after blanks ends the value, while "a;b" and "#top" stay whole. The profile-mode case
// "k=a=b;c" above keeps its ';' part.
TEST(IniText, ConfigurationFilesHaveCommentsAndMayStartWithAMark) {
  const IniText ini(
      "\xEF\xBB\xBF; services\n[services]\n# note\nmaker = 127.0.0.1:8443   ; HTTPS\n"
      "qr_kid = a;b\nsupport_page = http://h/#top\n[patterns]\nbaidu = pan.baidu\n",
      IniCharset::Utf8);
  EXPECT_EQ(ini.Value("services", "maker"), "127.0.0.1:8443");
  EXPECT_EQ(ini.Value("services", "qr_kid"), "a;b");
  EXPECT_EQ(ini.Value("services", "support_page"), "http://h/#top");
  EXPECT_EQ(ini.Value("PATTERNS", "baidu"), "pan.baidu");
  // Keys are listed in file order, and comment lines add none.
  EXPECT_EQ(ini.Keys("services"), (std::vector<std::string>{"maker", "qr_kid", "support_page"}));
}

struct WriteCase {
  std::string content, section, key, value, expected;
};

// A new key goes after the section's last key and before the blank line. A missing section is
// appended, ending an unterminated last line first. CR LF files stay CR LF. Line breaks in a value
// become spaces, so "a\r\n[S]\nk=evil" turns into "a  [S] k=evil": CR and LF give two spaces, a
// lone LF gives one.
TEST(IniText, AWriteChangesOrAddsOnlyItsLine) {
  const WriteCase cases[] = {
      {"; top\n[A]\nx=1\n\n[S]\nk=old\n; c\n", "S", "k", "new",
       "; top\n[A]\nx=1\n\n[S]\nk=new\n; c\n"},
      {"[S]\n  K = old\n", "s", "k", "new", "[S]\nK=new\n"},  // the file's spelling stays
      {"[S]\na=1\n\n[T]\nb=2\n", "S", "c", "3", "[S]\na=1\nc=3\n\n[T]\nb=2\n"},
      {"[A]\nx=1", "S", "k", "v", "[A]\nx=1\n[S]\nk=v\n"},
      {"", "S", "k", "v", "[S]\nk=v\n"},
      {"[S]\r\nk=1\r\n", "S", "k", "2", "[S]\r\nk=2\r\n"},
      {"[S]\nk=1\n", "S", "k", "a\r\n[S]\nk=evil", "[S]\nk=a  [S] k=evil\n"},
  };
  for (const auto& c : cases) {
    IniText ini(c.content);
    // ASSERT stops at the first refused write, since Content would mean nothing after it.
    ASSERT_TRUE(ini.SetValue(c.section, c.key, c.value)) << c.content;
    EXPECT_EQ(ini.Content(), c.expected) << c.content;
  }
}

// Refused: empty names, a section holding ']' or a line break, and a key holding '=', '[' or CR.
// Each attempt uses fresh text, and the content must be left unchanged.
TEST(IniText, RefusesNamesThatWouldBreakTheFile) {
  const std::pair<std::string, std::string> refused[] = {
      {"", "k"}, {"S", ""}, {"a]b", "k"}, {"a\nb", "k"}, {"S", "a=b"}, {"S", "[k"}, {"S", "k\r"},
  };
  for (const auto& [section, key] : refused) {
    IniText ini("[S]\nk=1\n");
    EXPECT_FALSE(ini.SetValue(section, key, "v")) << section << "/" << key;
    EXPECT_EQ(ini.Content(), "[S]\nk=1\n");
  }
  IniText gbk("");
  EXPECT_TRUE(gbk.SetValue("\xB0\x5D", "\xB0\x5D", "v"));  // "]" as a trail byte is no "]"
  EXPECT_EQ(gbk.Value("\xB0\x5D", "\xB0\x5D"), "v");
}

class IniFileTest : public test::SandboxTest {
 protected:
  // Joins as text with '/', so tails may name folders that do not exist yet.
  std::string PathOf(const std::string& tail) const {
    return sandbox_.Root().string() + "/" + tail;
  }
};

TEST_F(IniFileTest, MissingFileReadsAsTheDefault) {
  // A missing folder and file give back the default, trimmed: "32  " reads as "32".
  EXPECT_EQ(ReadIniString(PathOf("none/Accounts.ini"), "S", "k", "32  "), "32");
  EXPECT_EQ(ReadIniString(PathOf("none/Accounts.ini"), "S", "k", ""), "");
}

// The folder names hold characters outside GBK, yet the write succeeds and creates both folders.
// The two writes collect under one section in write order.
TEST_F(IniFileTest, WriteCreatesFoldersAndRoundTripsGbk) {
  const std::string path = PathOf("설정 ö/子/Accounts.ini");
  const std::string section = Gbk("云服务器");
  ASSERT_TRUE(WriteIniString(path, section, Gbk("下载地址"), Gbk("http://h/文件.exe")));
  ASSERT_TRUE(WriteIniString(path, section, Gbk("下载器引擎"), "1"));
  EXPECT_EQ(ReadIniString(path, section, Gbk("下载器引擎"), "0"), "1");
  EXPECT_EQ(ReadIniString(path, section, Gbk("下载地址"), ""), Gbk("http://h/文件.exe"));
  // On disk: a UTF-8 file name, GBK content.
  EXPECT_EQ(test::Sandbox::ReadFile(sandbox_.Root() / "설정 ö/子/Accounts.ini"),
            Gbk("[云服务器]\n下载地址=http://h/文件.exe\n下载器引擎=1\n"));
}

// The file uses CR LF and has a comment and another section. Only the one value line changes.
TEST_F(IniFileTest, WriteKeepsTheRestAndLeavesNoTemporaryFile) {
  const auto file = sandbox_.Root() / "cfg" / "Accounts.ini";
  const std::string before = Gbk("; 注释\r\n[其他]\r\na=1\r\n\r\n[云服务器]\r\n线程数量=8\r\n");
  test::Sandbox::WriteFile(file, before);
  std::filesystem::permissions(file, std::filesystem::perms(0640));

  ASSERT_TRUE(WriteIniString(PathOf("cfg/Accounts.ini"), Gbk("云服务器"), Gbk("线程数量"), "-5"));

  EXPECT_EQ(test::Sandbox::ReadFile(file),
            Gbk("; 注释\r\n[其他]\r\na=1\r\n\r\n[云服务器]\r\n线程数量=-5\r\n"));
  // The file keeps mode 0640 after the rewrite, and the folder ends with exactly one entry.
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0640));
  const std::filesystem::directory_iterator folder(file.parent_path());
  EXPECT_EQ(std::distance(begin(folder), end(folder)), 1);  // no temporary file left behind
}

// A folder named like the file makes the write fail and stays a folder. A path that passes through
// a regular file also fails and leaves that file's content as it was.
TEST_F(IniFileTest, AFileThatCannotBeReadOrReplacedIsLeftAlone) {
  std::filesystem::create_directories(sandbox_.Root() / "dir.ini");
  EXPECT_FALSE(WriteIniString(PathOf("dir.ini"), "S", "k", "v"));
  EXPECT_TRUE(std::filesystem::is_directory(sandbox_.Root() / "dir.ini"));

  test::Sandbox::WriteFile(sandbox_.Root() / "file", "x");
  EXPECT_FALSE(WriteIniString(PathOf("file/Accounts.ini"), "S", "k", "v"));  // a file as folder
  EXPECT_EQ(test::Sandbox::ReadFile(sandbox_.Root() / "file"), "x");
}

// Four threads each write eight keys, numbered t * 8 + i, so together they cover k0 to k31 with no
// overlap. All 32 must be present afterwards, so concurrent writes must not drop each other's
// lines.
TEST_F(IniFileTest, WritersOnSeveralThreadsLoseNoKey) {
  const std::string path = PathOf("Accounts.ini");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&path, t] {
      for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(WriteIniString(path, "S", "k" + std::to_string(t * 8 + i), "v"));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const IniText ini = ReadIniFile(path, IniCharset::Gbk);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(ini.Value("S", "k" + std::to_string(k)), "v") << k;
}

}  // namespace
}  // namespace brisklet::platform
