#include "intake/share_answer.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"

namespace brisklet::intake {
namespace {

using platform::Gbk;

std::string BaiduRow(const std::string& href) {
  return "<tr><td>a.zip</td><td><a target=\"_blank\" href=\"" + href +
         "\">\xE7\x82\xB9\xE6\x88\x91\xE4\xB8\x8B\xE8\xBD\xBD</a></td></tr>";  // 点我下载, UTF-8
}

TEST(ShareAnswerTest, BaiduPagesGiveTheFirstRowsAddressPercentDecoded) {
  const std::string end = "  </tbody></table>";
  struct Case {
    const char* what;
    std::string page;
    std::string address;  // GBK
  } cases[] = {
      {"one row", "<table><tbody>" + BaiduRow("http://d.test/a.zip") + end, "http://d.test/a.zip"},
      {"several rows: the first",
       BaiduRow("http://d.test/1.zip") + end + BaiduRow("http://d.test/2.zip") + end,
       "http://d.test/1.zip"},
      {"%20 decoded", BaiduRow("http://d.test/a%20b.zip") + end, "http://d.test/a b.zip"},
      {"UTF-8 escapes become GBK", BaiduRow("http://d.test/%E4%B8%AD.zip") + end,
       Gbk("http://d.test/中.zip")},
      {"left marker without right", "<td><a target=\"_blank\" href=\"http://d.test/a.zip\">x</a>",
       ""},
      {"right marker with one space", BaiduRow("http://d.test/a.zip") + " </tbody>", ""},
      {"no markers", "<html>nothing</html>", ""},
      {"empty page", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CutBaiduAddress(c.page), c.address) << c.what;
}

TEST(ShareAnswerTest, LanzouAndTianyiCutTheirValueAndUnescapeIt) {
  struct Case {
    const char* what;
    std::string answer;
    std::string lanzou;  // GBK
  } cases[] = {
      {"escaped slashes", R"({"code":200,"download":"https:\/\/d.test\/a.zip"})",
       "https://d.test/a.zip"},
      {"\\u escape", R"({"download":"https://d.test/\u4e2d.zip"})", Gbk("https://d.test/中.zip")},
      {"%20", R"({"download":"https://d.test/a%20b.zip"})", "https://d.test/a b.zip"},
      {"apostrophe kept", R"({"download":"https://d.test/it's.zip"})", "https://d.test/it's.zip"},
      {"empty value", R"({"download":""})", ""},
      {"no right marker", R"({"download":"https://d.test/a.zip")", ""},
      {"no left marker", R"({"url":"https://d.test/a.zip"})", ""},
      {"first value only",
       R"({"download":"https://d.test/1.zip"}{"download":"https://d.test/2.zip"})",
       "https://d.test/1.zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(CutLanzouAddress(c.answer), c.lanzou) << c.what;

  // Tianyi: the body is percent-decoded before the cut, then the value unescaped.
  EXPECT_EQ(CutTianyiAddress(R"({"longDownloadUrl":"https:\/\/d.test\/a%20b.zip","mediaType":1})"),
            "https://d.test/a b.zip");
  EXPECT_EQ(CutTianyiAddress(R"({"longDownloadUrl":"https://d.test/%E4%B8%AD.mp4","mediaType":1})"),
            Gbk("https://d.test/中.mp4"));
  EXPECT_EQ(CutTianyiAddress(R"({"longDownloadUrl":"https://d.test/a.zip"})"), "");
}

TEST(ShareAnswerTest, UnescapeTextResolvesLiteralEscapesThenUnescape) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\\/b", "a/b"},
      {"\\u4e2d\\u6587", Gbk("中文")},
      {"%u4e2d", Gbk("中")},
      {"a%20b%41", "a bA"},
      {"it's", "it's"},
      {"'", "'"},
      {"a\\tb", "a\tb"},
      {"a\\\\b", "a\\b"},
      {"line\r\nbreak", "line\r\nbreak"},                          // CR LF survives as itself
      {"\rx\ry", "xy"},                                            // a leading CR removes every CR
      {"%E4%B8%AD", platform::Utf16ToGbk(u"\u00e4\u00b8\u00ad")},  // one code point per %XX
      {"", ""},
      {"\\x41", "A"},
      {"%zz%", "%zz%"},
      {"\xA1\xAF", "'"},  // the stand-in mark itself becomes an apostrophe
  };
  for (const auto& c : cases) EXPECT_EQ(UnescapeText(c.in), c.out) << c.in;
}

// A value that cannot stand in a string literal makes the script fail; the result is then
// the bytes read as UTF-16LE.
TEST(ShareAnswerTest, AValueTheScriptCannotTakeFallsBackToUtf16) {
  // "ab\" as UTF-16LE is the one character U+6261 ("扡"), the odd backslash dropped.
  EXPECT_EQ(UnescapeText("ab\\"), Gbk("扡"));
  EXPECT_EQ(ReadTextAsUtf16("ab\\"), Gbk("扡"));
  // A lone line feed ends the literal: the fallback again. "a\nb!" → U+0A61 (not in GBK: "?"),
  // U+2162 (Ⅲ).
  EXPECT_EQ(UnescapeText("a\nb!"), "?" + Gbk("Ⅲ"));
  EXPECT_EQ(ReadTextAsUtf16(""), "");
  EXPECT_EQ(ReadTextAsUtf16(std::string("A\0B\0\0\0C\0", 8)), "AB");  // ends at a zero character
}

}  // namespace
}  // namespace brisklet::intake
