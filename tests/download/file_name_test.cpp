#include "download/file_name.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace brisklet::download {
namespace {

using platform::Gbk;

TEST(FileName, ComesFromTheHeaderOrTheAddress) {
  struct Case {
    std::string disposition, url, name;  // UTF-8, as servers send them
  } cases[] = {
      {"attachment; filename=\"报告.pdf\"", "http://h/x", "报告.pdf"},
      {"attachment; filename=a%20b.zip", "http://h/x", "a b.zip"},
      {"", "http://h/dl/setup.exe?token=1", "setup.exe"},
      {"", "http://h/dl/%E4%B8%AD.zip", "中.zip"},
      {"", "http://h/a+b.zip", "a+b.zip"},  // a plus in a path is a plus
      {"", "http://h/q.bin?next=/etc/x.bin", "q.bin"},  // the query never names the file
      {"", "http://h/d/r.iso#part/2.txt", "r.iso"},
      {"inline", "http://h/x.zip", "x.zip"},  // a header without a name leaves the address's
      {"", "http://h/dl/", ""},
      // Parameters: the extended form wins, in its charset; quotes and escapes are removed.
      {"attachment; filename=\"a.pdf\"; filename*=UTF-8''a.pdf", "http://h/x", "a.pdf"},
      {"attachment; filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf; filename=\"r.pdf\"", "http://h/x",
       "报告.pdf"},
      {"attachment; FILENAME*=utf-8'zh'%E4%B8%AD+1.zip", "http://h/x", "中+1.zip"},
      {"attachment; filename*=GBK''%D6%D0.zip", "http://h/x", "中.zip"},
      {"attachment; filename*=nonsense''a.zip; filename=b.zip", "http://h/x", "b.zip"},
      {"attachment; filename*=a.zip; filename=b.zip", "http://h/x", "b.zip"},
      {"attachment; filename=\"a;b \\\"q\\\".zip\"; size=3", "http://h/x", "a;b \"q\".zip"},
      {"attachment;filename = plain name.zip ;size=3", "http://h/x", "plain name.zip"},
      {"attachment; filename=form+encoded.zip", "http://h/x", "form encoded.zip"},
      {"attachment; filename=\"open.zip", "http://h/x", "open.zip"},
      {"attachment; filename=", "http://h/y.zip", "y.zip"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JobFileName(c.disposition, c.url), Gbk(c.name)) << c.url << " " << c.disposition;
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
  const std::string fallback = Gbk("下载文件");
  struct Case {
    std::string in, out;  // GBK
  } cases[] = {
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"..\\..\\x.exe", ".._.._x.exe"},
      {"..", fallback},
      {".", fallback},
      {" . ", fallback},
      {"", fallback},
      {"a\tb\nc.zip", "a_b_c.zip"},
      {Gbk("报告.pdf"), Gbk("报告.pdf")},
      {"\x81\x5C.zip", "\x81\x5C.zip"},  // a double-byte character is not a backslash
  };
  for (const auto& c : cases) EXPECT_EQ(SafeFileName(c.in), c.out) << c.in;
  // Long names are cut to what the file system stores: 255 bytes of UTF-8, whole characters,
  // the extension kept. GBK byte counts say nothing about that ("€" is 1 byte in GBK, 3 on disk).
  struct Long {
    std::string utf8;
  } longNames[] = {{std::string(300, 'a') + ".zip"},
                   {[] { std::string t; for (int i = 0; i < 90; ++i) t += "€"; return t + ".zip"; }()},
                   {[] { std::string t; for (int i = 0; i < 200; ++i) t += "报"; return t + ".7z"; }()}};
  for (const Long& l : longNames) {
    std::string shortened = SafeFileName(Gbk(l.utf8));
    std::string stored = platform::GbkToUtf8(shortened);
    EXPECT_LE(stored.size(), kMaxNameBytes) << l.utf8;
    EXPECT_GE(stored.size(), kMaxNameBytes - 3) << l.utf8;
    std::string ext = l.utf8.substr(l.utf8.rfind('.'));
    EXPECT_EQ(stored.substr(stored.size() - ext.size()), ext);
    EXPECT_EQ(platform::Gbk(stored), shortened);  // no character cut in half
  }
  std::string fits;
  for (int i = 0; i < 80; ++i) fits += "€";
  EXPECT_EQ(SafeFileName(Gbk(fits)), Gbk(fits));  // 240 bytes on disk: kept whole
  EXPECT_EQ(SafeFileName(JobFileName("", "http://h/%2e%2e")), fallback);
  EXPECT_EQ(SafeFileName(JobFileName("attachment; filename=%2Fetc%2Fpasswd", "")), "_etc_passwd");
}

}  // namespace
}  // namespace brisklet::download
