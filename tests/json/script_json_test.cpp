/*
 * Checks ScriptJson, a JSON tree reached by dotted member paths: what Parse accepts and refuses,
 * how texts, numbers, arrays and nested objects are read and changed, and how GBK text passes
 * through. Parse fills the tree that the later getters and setters work on. A refused parse leaves
 * the root null, yet the object still takes Clear, Push and SetText afterwards. A copy is a handle
 * on the same engine, so a write through the copy is seen through the original.
 */
#include "json/script_json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace brisklet::json {
namespace {

using platform::Gbk;

// Only an object, an array or a number counts as parsed; a bare string, null, a script literal or
// a broken text is refused.
TEST(ScriptJson, ParseAcceptsJsonOnly) {
  struct Case {
    const char* text;
    bool parsed;
  } cases[] = {
      {R"({"data":{"path":"x/y.png"}})", true},
      {"[1,2]", true},
      {"0", true},  // a number is a value: 0 != null
      {"", false},
      {"{", false},
      {R"("abc")", false},  // a string's content would be script: refused
      {"null", false},
      {"{a:1}", false},  // script literal, not JSON
      {"'x'", false},
  };
  for (const auto& c : cases) {
    ScriptJson json;
    // A fresh ScriptJson per case, so no earlier parse can leave a tree behind.
    EXPECT_EQ(json.Parse(c.text), c.parsed) << c.text;
  }
}

TEST(ScriptJson, ReadsMembersByPath) {
  ScriptJson json;
  ASSERT_TRUE(json.Parse(R"({"data":{"path":"x/y.png"},"info":"k=v","n":5,"list":["a","b"]})"));
  EXPECT_EQ(json.GetText("data.path"), "x/y.png");
  // With the second argument set, the member comes back as its JSON text instead of its plain
  // value.
  EXPECT_EQ(json.GetText("data", true), R"({"path":"x/y.png"})");
  EXPECT_EQ(json.GetText("info"), "k=v");
  EXPECT_EQ(json.GetText("missing.path"), "");
  EXPECT_EQ(json.GetText("n"), "5");
  EXPECT_EQ(json.ItemCount("list"), 2);
  // ItemCount of an object, not an array, is 0.
  EXPECT_EQ(json.ItemCount("data"), 0);
  EXPECT_EQ(json.GetItemText(1, "list"), "b");
  // As JSON text an array item keeps its quotes, unlike the plain "b" above.
  EXPECT_EQ(json.GetItemText(0, "list", true), "\"a\"");
  EXPECT_DOUBLE_EQ(json.GetNumber("n"), 5);
  std::vector<std::string> names;
  EXPECT_EQ(json.MemberNames(names), 4);
  // Member names come back in the order the text gave them.
  EXPECT_EQ(names, (std::vector<std::string>{"data", "info", "n", "list"}));
  EXPECT_EQ(json.MemberNames(names, "list"), 0);
  // Asking for the names of a non-object gives 0 and also empties the vector passed in.
  EXPECT_TRUE(names.empty());
  ScriptJson inner = json.GetObject("data");
  EXPECT_EQ(inner.GetText("path"), "x/y.png");
  EXPECT_TRUE(json.Clear());
  // Clear leaves an empty object, not null.
  EXPECT_EQ(json.ToText(), "{}");
}

TEST(ScriptJson, ResolvesPathsAgainstTheRoot) {
  ScriptJson json;
  ASSERT_TRUE(json.Parse(R"({"a":{"b":1}})"));
  struct Case {
    const char* path;
    const char* resolved;
    bool exists;
  } cases[] = {
      {"", "da", true},       {"[1]", "da[1]", false},    {"a.b", "da.a.b", true},
      {"da.a", "da.a", true}, {"da.x", "da.da.x", false},
  };
  for (const auto& c : cases) {
    std::string path = c.path;
    EXPECT_EQ(json.ResolvePath(path), c.exists) << c.path;
    EXPECT_EQ(path, c.resolved) << c.path;
  }
}

TEST(ScriptJson, TypeOfNamesEveryKind) {
  ScriptJson json;
  ASSERT_TRUE(json.Parse(R"({"s":"x","a":[],"o":{},"n":2,"t":true,"z":null})"));
  // SetEvaluated stores whatever the text evaluates to; the test expects this value to report
  // kOther, a kind Parse never produces.
  ASSERT_TRUE(json.SetEvaluated("d", "'new Date(0)'"));
  struct Case {
    const char* path;
    int type;
  } cases[] = {{"missing", ScriptJson::kMissing}, {"z", ScriptJson::kMissing},
               {"s", ScriptJson::kString},        {"a", ScriptJson::kArray},
               {"o", ScriptJson::kObject},        {"n", ScriptJson::kNumber},
               {"t", ScriptJson::kBoolean},       {"d", ScriptJson::kOther}};
  for (const auto& c : cases) EXPECT_EQ(json.TypeOf(c.path), c.type) << c.path;
}

TEST(ScriptJson, StoredBackslashesComeOutSingle) {
  ScriptJson json;
  EXPECT_TRUE(json.SetText("p", "C:\\dir"));
  // SetText stores the backslash as it is, and ToText writes it out single rather than doubled.
  EXPECT_EQ(json.ToText(), R"({"p":"C:\dir"})");
  EXPECT_EQ(json.GetText("p"), "C:\\dir");
  EXPECT_TRUE(json.SetText("q", "a\\u0041 'quoted' \"double\"\r\n"));
  EXPECT_EQ(json.GetText("q"), "a\\u0041 'quoted' \"double\"\r\n");
  // A parsed backslash is a real one and is escaped by stringify as usual.
  ASSERT_TRUE(json.Parse(R"({"p":"C:\\dir"})"));
  EXPECT_EQ(json.ToText(), R"({"p":"C:\\dir"})");
  EXPECT_EQ(json.GetText("p"), "C:\\dir");
}

TEST(ScriptJson, ChangesTheTree) {
  ScriptJson json;
  EXPECT_TRUE(json.SetText("o", R"({"a":"1","n":{"x":"y"}})", true));
  EXPECT_TRUE(json.SetText("o", R"({"a":"2","b":true,"n":{"z":"w"}})", true));  // merged
  // With the third argument set the text is parsed and merged into the existing object: "a" is
  // overwritten, "n" gains "z" beside "x", and the new key "b" goes after the old ones.
  EXPECT_EQ(json.GetJson("o"), R"({"a":"2","n":{"x":"y","z":"w"},"b":true})");
  EXPECT_TRUE(json.Push("v", "list"));
  // The third argument makes Push add the parsed object rather than the text as a string.
  EXPECT_TRUE(json.Push("{\"k\":1}", "list", true));
  EXPECT_EQ(json.GetJson("list"), R"(["v",{"k":1}])");
  EXPECT_EQ(json.GetItemObject(1, "list").GetNumber("k"), 1);
  EXPECT_TRUE(json.SetItem(0, "list", "w"));
  EXPECT_TRUE(json.RemoveItem(1, "list"));
  EXPECT_EQ(json.GetJson("list"), R"(["w"])");
  EXPECT_TRUE(json.SetNumber("num", 0.1 + 0.2));
  // 0.1 + 0.2 is 0.30000000000000004 as a double, yet GetText gives "0.3", so the number's text is
  // rounded.
  EXPECT_EQ(json.GetText("num"), "0.3");
  EXPECT_TRUE(json.Delete("num"));
  EXPECT_EQ(json.TypeOf("num"), ScriptJson::kMissing);
}

TEST(ScriptJson, GbkTextsRoundTrip) {
  ScriptJson json;
  // Parse takes GBK bytes, and GetText gives GBK back.
  ASSERT_TRUE(json.Parse(Gbk(R"({"t":"中文"})")));
  EXPECT_EQ(json.GetText("t"), Gbk("中文"));
  ASSERT_TRUE(json.Parse(R"({"t":"\u4e2d"})"));
  EXPECT_EQ(json.GetText("t"), Gbk("中"));
}

// A reply is data: a text that would loop for ever or rewrite the engine's globals when
// evaluated is refused at once and changes nothing.
TEST(ScriptJson, HostileRepliesAreNeverRun) {
  // Each text would run code if evaluated: a call, a JSON string, trailing script after an object,
  // or assignments to str_reg and get__count.
  const char* hostile[] = {
      "(function(){for(;;){}})()",
      "\"for(;;){}\"",
      "{\"a\":1}; for(;;){}",
      "(str_reg = /x/g, {})",
      "get__count = function(){ return 7 }, []",
  };
  for (const char* text : hostile) {
    ScriptJson json;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(json.Parse(text)) << text;
    // The refusal must come within five seconds, so none of the loops ran.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << text;
    EXPECT_EQ(json.ToText(), "null");  // a failed parse leaves the root null
    EXPECT_TRUE(json.Clear());
    EXPECT_TRUE(json.Push("x", "l"));
    EXPECT_EQ(json.ItemCount("l"), 1) << text;
    EXPECT_TRUE(json.SetText("p", "C:\\x"));
    // After every refusal the setters and getters still act as they do on a fresh object, so no
    // hostile text changed them.
    EXPECT_EQ(json.GetText("p"), "C:\\x") << text;
  }
  // Deep nesting is refused by the parser's own limit rather than exhausting the stack.
  ScriptJson json;
  // 100000 unmatched brackets are refused, while 100 balanced levels still parse.
  EXPECT_FALSE(json.Parse(std::string(100000, '[')));
  EXPECT_TRUE(json.Parse(std::string(100, '[') + std::string(100, ']')));
}

TEST(ScriptJson, CopiesShareTheEngine) {
  ScriptJson json;
  ASSERT_TRUE(json.Parse(R"({"a":"1"})"));
  ScriptJson copy = json;
  EXPECT_EQ(copy.Engine(), json.Engine());
  EXPECT_TRUE(copy.SetText("a", "2"));
  // The write through the copy is seen through the original: copying gives no separate tree.
  EXPECT_EQ(json.GetText("a"), "2");
}

}  // namespace
}  // namespace brisklet::json
