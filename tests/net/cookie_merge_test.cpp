/*
 * Table-driven checks of the cookie and header helpers. They cover merging the sent cookie string
 * with received cookies in place, cookie name lookup and duplicate-item removal, header-name
 * capitalisation, and the scan that pulls Set-Cookie entries out of a raw header block. Each row
 * pairs an input with its exact expected output, so the tables fix the ordering, trimming and
 * deletion rules. The last test also requires that a parsed entry never holds a ";", whatever
 * bytes stand before it.
 */
#include "net/cookie_merge.h"

#include <gtest/gtest.h>

#include "net/page_fetch.h"
#include "net/set_cookie.h"

namespace brisklet::net {
namespace {

TEST(CookieMerge, MergesSentAndReceived) {
  struct Case {
    const char* sent;
    const char* received;
    const char* merged;
  };
  // Received cookies come first and replace sent ones of the same name. A received "deleted" value
  // drops the name, while a sent "DELETED" is kept. Identical received duplicates collapse to one,
  // but two values for one name both stay. Spaces around names and values are trimmed, so "a = 1"
  // is replaced by "a=2".
  const Case cases[] = {
      {"a=1; b=2", "b=3; c=4", "b=3; c=4; a=1"},
      {"a=1; b=2", "a=deleted", "b=2"},
      {"a=1;", "", "a=1"},
      {"", "a=1; a=1", "a=1"},
      {"", "a=1; a=2", "a=1; a=2"},
      {"x=DELETED", "", "x=DELETED"},
      {"", "", ""},
      {"  a=1 ", " b=2;", "b=2; a=1"},
      {"a = 1", "a=2", "a=2"},
  };
  for (const auto& c : cases) {
    std::string sent = c.sent, received = c.received;
    EXPECT_EQ(MergeCookies(sent, received), c.merged) << c.sent << " | " << c.received;
    // MergeCookies also writes the merged result back into its first argument.
    EXPECT_EQ(sent, c.merged);
  }
}

TEST(CookieMerge, Helpers) {
  EXPECT_EQ(CookieName(" a =1"), "a");
  EXPECT_EQ(CookieName(" flag "), "flag");
  EXPECT_TRUE(HasCookieNamed({"x=1", "a=2"}, "a"));
  EXPECT_FALSE(HasCookieNamed({}, "a"));
  // The first occurrence of each item is kept, in its original order; empty input stays empty.
  EXPECT_EQ(RemoveDuplicateItems("a, b, a, c", ", "), "a, b, c");
  EXPECT_EQ(RemoveDuplicateItems("", ", "), "");
}

TEST(HeaderNames, NormalizeCapitalisesWithoutLowering) {
  // Only a name's first letter and each letter after a hyphen are raised; capitals are never
  // lowered. Lines without a colon, empty lines and the trailing line break are dropped, and
  // everything after the first colon is left as it was.
  const std::pair<const char*, const char*> cases[] = {
      {"content-type: text/html", "Content-Type: text/html"},
      {"CONTENT-TYPE: x", "CONTENT-TYPE: x"},
      {"x-requested-with: XMLHttpRequest\r\naccept:*/*",
       "X-Requested-With: XMLHttpRequest\r\nAccept:*/*"},
      {"\r\nno colon\r\nhost: h\r\n", "Host: h"},
      {"a--b-: v: w", "A--B-: v: w"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeHeaderNames(in), out) << in;
}

TEST(SetCookieScan, EntriesFromFirstToLast) {
  const std::string headers =
      "Set-Cookie:   a=1; path=/\r\nX: y\r\nSET-COOKIE: b=2\r\nset-cookie: c\r\nSet-Cookie: d=4";
  // The header name matches in any case and leading spaces are skipped. Each entry ends at its
  // first ";". The final "d=4" has no line end after it and is not collected.
  EXPECT_EQ(ScanSetCookieEntries(headers), (std::vector<std::string>{"a=1", "b=2", "c"}));
  // "Deleted" counts as a deletion marker but "deLeted" does not, so the match is not fully
  // case-insensitive.
  EXPECT_TRUE(IsDeletionMarker("a=Deleted"));
  EXPECT_FALSE(IsDeletionMarker("a=deLeted"));
  // An entry without "=" has an empty name. A value is everything after the first "=", and
  // CollectResponseCookies joins the entries with "; ".
  EXPECT_EQ(EntryName("c"), "");
  EXPECT_EQ(EntryValue("a=b=c"), "b=c");
  EXPECT_EQ(CollectResponseCookies("Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2\r\n"), "a=1; b=2");
}

// An entry ends at the first ";" or line end even where a byte of 0x81 or above stands before
// it (a GBK walk would read the pair as one character and keep the ";" in the entry).
TEST(SetCookieScan, EntryEndsAtTheFirstSemicolonByte) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"Set-Cookie: a=\xb9; path=/\r\n", {"a=\xb9"}},
      {"Set-Cookie: a=\xb9;b=2\r\nSet-Cookie: c=\xfe\r\n", {"a=\xb9", "c=\xfe"}},
      {"Set-Cookie:  \xb9\r\n", {"\xb9"}},
      // found by the response-scan fuzz target
      {std::string(
           "d-\x88\0\0\0[\0-\0\xff\0\0\0\0\0\0\0w--\x8f-w-:\r\n\xff\xff\xff\xff\x01\0\0\0\0\0\0"
           "\x8a\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xffuu\xff\x7f"
           "Co\xff\xff\xff\xff\xff\xffSet-Cookie: uuuuuu\xff\x7f"
           "Co\xff\xfb\xff\xff\xff\xffu\xb9;\xff\xff\xff\xfa--w\xff:\r\n-\ne:",
           110),
       {"uuuuuu\xff\x7f"
        "Co\xff\xfb\xff\xff\xff\xffu\xb9"}},
  };
  for (const auto& [headers, entries] : cases) {
    EXPECT_EQ(ScanSetCookieEntries(headers), entries);
    // The structured scan must agree: no parsed entry may carry a ";".
    for (const auto& e : ScanSetCookies(headers)) EXPECT_EQ(e.entry.find(';'), std::string::npos);
  }
}

}  // namespace
}  // namespace brisklet::net
