#include "download/file_name.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace brisklet::download {
namespace {

using platform::Gbk;

TEST(FileName, ComesFromTheHeaderOrTheAddress) {
  struct Case {
    std::string disposition;  // the header's bytes as the server sent them
    std::string url;          // the address as the system holds it (GBK)
    std::string name;         // UTF-8, as it goes on disk
  } cases[] = {
      {"attachment; filename=\"报告.pdf\"", "http://h/x", "报告.pdf"},
      {"attachment; filename=a%20b.zip", "http://h/x", "a b.zip"},
      {"", "http://h/dl/setup.exe?token=1", "setup.exe"},
      {"", "http://h/dl/%E4%B8%AD.zip", "中.zip"},
      {"", "http://h/a+b.zip", "a+b.zip"},              // a plus in a path is a plus
      {"", "http://h/q.bin?next=/etc/x.bin", "q.bin"},  // the query never names the file
      {"", "http://h/d/r.iso#part/2.txt", "r.iso"},
      {"inline", "http://h/x.zip", "x.zip"},  // a header without a name leaves the address's
      {"", "http://h/dl/", ""},
      // Parameters: the extended form wins, in its charset; quotes and escapes are removed.
      {"attachment; filename=\"a.pdf\"; filename*=UTF-8''a.pdf", "http://h/x", "a.pdf"},
      {"attachment; filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf; filename=\"r.pdf\"", "http://h/x",
       "报告.pdf"},
      {"attachment; FILENAME*=utf-8'zh'%E4%B8%AD+1.zip", "http://h/x", "中+1.zip"},
      {"attachment; filename*=nonsense''a.zip; filename=b.zip", "http://h/x", "b.zip"},
      {"attachment; filename*=a.zip; filename=b.zip", "http://h/x", "b.zip"},
      {"attachment; filename=\"a;b \\\"q\\\".zip\"; size=3", "http://h/x", "a;b \"q\".zip"},
      {"attachment;filename = plain name.zip ;size=3", "http://h/x", "plain name.zip"},
      {"attachment; filename=form+encoded.zip", "http://h/x", "form encoded.zip"},
      {"attachment; filename=\"open.zip", "http://h/x", "open.zip"},
      {"attachment; filename=", "http://h/y.zip", "y.zip"},
      // Every character reaches the disk, GBK or not, from every source of the name.
      {"attachment; filename*=UTF-8''%E6%8A%A5%E5%91%8A%20%C3%81.zip", "http://h/x", "报告 Á.zip"},
      {"attachment; filename*=UTF-8''%C3%B6%20%ED%95%9C%20%D7%A9%20%F0%9F%98%80.txt", "http://h/x",
       "ö 한 ש 😀.txt"},
      {"attachment; filename=\"Ölfass 😀.txt\"", "http://h/x", "Ölfass 😀.txt"},
      {"attachment; filename=%ED%95%9C.txt", "http://h/x", "한.txt"},
      {"", "http://h/%E6%8A%A5%E5%91%8A%20%C3%81.zip", "报告 Á.zip"},
      {"", "http://h/%F0%9F%98%80%D7%A9.bin", "😀ש.bin"},
      // Other charsets and GBK bytes, escaped or raw, become UTF-8.
      {"attachment; filename*=GBK''%B1%A8%B8%E6.zip", "http://h/x", "报告.zip"},
      {"attachment; filename*=gb18030''%D6%D0%81%30%86%39.zip", "http://h/x", "中Á.zip"},
      {"attachment; filename*=ISO-8859-1''%E9t%E9.txt", "http://h/x", "été.txt"},
      {"attachment; filename=%B1%A8%B8%E6.pdf", "http://h/x", "报告.pdf"},
      {"attachment; filename=\"" + Gbk("报告.pdf") + "\"", "http://h/x", "报告.pdf"},
      {"", "http://h/%B1%A8%B8%E6.zip", "报告.zip"},
      {"", Gbk("http://h/资料/报告") + "%20%C3%81.zip", "报告 Á.zip"},  // GBK text, UTF-8 escapes
      {"", Gbk("http://h/报告") + "%D6%D0.zip", "报告中.zip"},          // GBK text, GBK escapes
  };
  for (const auto& c : cases)
    EXPECT_EQ(JobFileName(c.disposition, c.url), c.name) << c.url << " " << c.disposition;
}

TEST(FileName, LastComponentOfPaths) {
  EXPECT_EQ(FileNameOfPath("C:\\dir\\setup.exe", true), "setup.exe");
  EXPECT_EQ(FileNameOfPath("http://h/a/setup.tar.gz", false), "setup.tar");
  EXPECT_EQ(FileNameOfPath("C:\\dir\\", true), "");
  // 0x5C as the second byte of a double-byte character is not a separator.
  EXPECT_EQ(FileNameOfPath("a/\x81\x5C.zip", true), "\x81\x5C.zip");
}

TEST(FileName, PercentDecodeKeepsWhatIsNotAnEscape) {
  EXPECT_EQ(ToText(PercentDecode(ToBytes("a%2Fb+c%4"))), "a/b c%4");
  EXPECT_EQ(ToText(PercentDecode(ToBytes("%zz%41"))), "%zzA");
  EXPECT_EQ(ToText(PercentDecode(ToBytes("%"))), "%");
  EXPECT_EQ(DecodeFileName("a%00b.zip"), "a");  // ends at the first zero character
  EXPECT_EQ(DecodeFileName(""), "");
}

TEST(FileName, NamesFromOutsideStayInsideTheirFolder) {
  const std::string fallback = "下载文件";
  struct Case {
    std::string in, out;  // UTF-8
  } cases[] = {
      {"../../etc/passwd", "_.._etc_passwd"},
      {"..\\..\\x.exe", "_.._x.exe"},
      {"..", fallback},
      {".", fallback},
      {" . ", fallback},
      {"", fallback},
      {"a\tb\nc.zip", "a_b_c.zip"},
      {"\x1B[2J\x7F.txt", "_[2J_.txt"},
      {"a\xC2\x9B"
       "31m.txt",
       "a_31m.txt"},                           // a C1 control, which a terminal would obey
      {"a\xB1\xA8\xF0\x9F.zip", "a____.zip"},  // bytes that are not UTF-8
      {"报告.pdf", "报告.pdf"},
      {"Área ö 한 ש 😀.zip", "Área ö 한 ש 😀.zip"},
      // never a hidden file
      {".bash_profile", "bash_profile"},
      {"...x..", "x.."},
      {". x", " x"},
      // nothing invisible that changes what the name shows
      {"evil\u202Egnp.exe", "evil_gnp.exe"},
      {"\u202Ax\u202B\u202C\u202D.txt", "_x___.txt"},
      {"a\u200E\u200F\u061C\u2066\u2067\u2068\u2069\uFEFF\u200B\u2060b", "a__________b"},
      {"\uFEFF.profile", "_.profile"},
      {"👨\u200D👩\u200D👧.png", "👨\u200D👩\u200D👧.png"},  // joiners build the emoji
  };
  for (const auto& c : cases) EXPECT_EQ(SafeFileName(c.in), c.out) << c.in;
  // Long names are cut to what the file system stores: 255 bytes, whole characters, the
  // extension kept.
  auto repeat = [](std::string_view unit, int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += unit;
    return t;
  };
  for (const std::string& name :
       {repeat("a", 300) + ".zip", repeat("€", 90) + ".zip", repeat("报", 200) + ".7z",
        repeat("é", 200) + ".txt", repeat("😀", 70) + ".png", "ö" + repeat("😀", 70) + ".png",
        repeat("한", 100) + "." + repeat("x", 40)}) {
    const std::string shortened = SafeFileName(name);
    EXPECT_LE(shortened.size(), kMaxNameBytes) << name;
    EXPECT_GE(shortened.size(), kMaxNameBytes - 3) << name;
    EXPECT_TRUE(platform::IsValidUtf8(shortened)) << name;  // no character cut in half
    const std::size_t dot = name.rfind('.');
    const std::string ext = name.size() - dot <= 32 ? name.substr(dot) : "";
    EXPECT_EQ(shortened.substr(shortened.size() - ext.size()), ext) << name;
    EXPECT_EQ(name.substr(0, shortened.size() - ext.size()),
              shortened.substr(0, shortened.size() - ext.size()));
  }
  for (const std::string& fits : {repeat("€", 85), repeat("a", 251) + ".zip"})
    EXPECT_EQ(SafeFileName(fits), fits);  // 255 bytes or fewer: kept whole
  EXPECT_EQ(SafeFileName(JobFileName("", "http://h/%2e%2e")), fallback);
  EXPECT_EQ(SafeFileName(JobFileName("attachment; filename=%2Fetc%2Fpasswd", "")), "_etc_passwd");
  EXPECT_EQ(SafeFileName(JobFileName("attachment; filename*=UTF-8''..%2F..%5Cx", "")), "_.._x");
}

// The other names of a taken name: the number before the last extension, within the file
// system's limit of a name.
TEST(FileName, NumberedNamesKeepTheExtension) {
  auto repeat = [](std::string_view unit, int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += unit;
    return t;
  };
  struct Case {
    std::string name;
    int n;
    std::string numbered;  // UTF-8, as on disk
  } cases[] = {
      {"a.zip", 0, "a.zip"},
      {"a.zip", 1, "a (1).zip"},
      {"a.tar.gz", 2, "a.tar (2).gz"},
      {"README", 3, "README (3)"},
      {".profile", 1, ".profile (1)"},
      {"下载文件", 1, "下载文件 (1)"},
      {"报告.pdf", 12, "报告 (12).pdf"},
      {"Área ö 한 ש.zip", 1, "Área ö 한 ש (1).zip"},
      {"😀", 2, "😀 (2)"},
      {repeat("a", 251) + ".zip", 1, repeat("a", 247) + " (1).zip"},
      {repeat("a", 251) + ".zip", 10, repeat("a", 246) + " (10).zip"},
      {repeat("😀", 62) + ".png", 1, repeat("😀", 61) + " (1).png"},  // whole characters go
      {repeat("é", 127) + "x", 1, repeat("é", 125) + " (1)"},
      {"a." + repeat("x", 252), 1, "a." + repeat("x", 249) + " (1)"},  // no room beside it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberedName(c.name, c.n), c.numbered) << c.name;
    EXPECT_LE(NumberedName(c.name, c.n).size(), kMaxNameBytes);
  }
}

}  // namespace
}  // namespace brisklet::download
