/*
 * Exercises ScriptEngine, which runs script text and returns a value with its kind, truth, text
 * and number, or nothing when parsing or running fails. Code given to AddCode, Eval and Call
 * shares one global scope per engine, so a variable or function defined once is seen by later
 * calls, while engines on different threads share nothing. Texts pass between the program's GBK
 * strings and the engine's strings in both directions, including values set with SetGlobalText.
 */
#include "platform/script/script_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "platform/codepage.h"

namespace brisklet::platform::script {
namespace {

using Kind = ScriptValue::Kind;

// Each case checks kind, truth and text together; a declaration evaluates to undefined, and the
// text is the script's own string form, so an empty object reads "[object Object]".
TEST(ScriptEngine, EvaluatesExpressionsOfEveryKind) {
  ScriptEngine engine;
  ASSERT_TRUE(engine.Ready());
  struct Case {
    const char* program;
    Kind kind;
    bool truth;
    const char* text;
  } cases[] = {
      {"1 + 2", Kind::Number, true, "3"},
      {"'a' + 'b'", Kind::String, true, "ab"},
      {"null", Kind::Null, false, "null"},
      {"undefined", Kind::Undefined, false, "undefined"},
      {"var q = 1", Kind::Undefined, false, "undefined"},
      {"1 == 2", Kind::Boolean, false, "false"},
      {"JSON.stringify({a: [1, 'x']})", Kind::String, true, "{\"a\":[1,\"x\"]}"},
      {"({})", Kind::Object, true, "[object Object]"},
  };
  for (const Case& c : cases) {
    auto value = engine.Eval(c.program);
    ASSERT_TRUE(value) << c.program;
    EXPECT_EQ(value->kind, c.kind) << c.program;
    EXPECT_EQ(value->truth, c.truth) << c.program;
    EXPECT_EQ(value->text, c.text) << c.program;
  }
  EXPECT_EQ(engine.Eval("6 * 7")->number, 42);
  // A string that is not numeric gives NaN as its number instead of making Eval fail.
  EXPECT_TRUE(std::isnan(engine.Eval("'x'")->number));
}

TEST(ScriptEngine, KeepsGlobalsBetweenCallsAndTranslatesTexts) {
  ScriptEngine engine;
  ASSERT_TRUE(
      engine.AddCode(Gbk("var 名 = '中'; function xx() { return unescape('%u4e2d%20' + 名); }")));
  // Call runs the function that the earlier AddCode defined, so the global and the function both
  // outlived that call; the result is converted back to GBK, giving the two characters with a
  // space between.
  auto called = engine.Call("xx");
  ASSERT_TRUE(called);
  EXPECT_EQ(called->text, Gbk("中 中"));
  // A character GBK cannot hold comes back as the default character.
  EXPECT_EQ(engine.Eval("String.fromCharCode(0x263A)")->text, "?");
  EXPECT_EQ(engine.Eval("'\\/a\\u4e2d'")->text, Gbk("/a中"));
}

TEST(ScriptEngine, ErrorsGiveEmptyResultsAndLeaveTheEngineUsable) {
  ScriptEngine engine;
  EXPECT_FALSE(engine.AddCode("function ("));
  EXPECT_FALSE(engine.Eval("var x='abc\\';"));  // a literal ending in a backslash
  // An undefined name, a thrown error, a missing function and a function that throws each give an
  // empty result.
  EXPECT_FALSE(engine.Eval("missing.member"));
  EXPECT_FALSE(engine.Eval("throw new Error('x')"));
  EXPECT_FALSE(engine.Call("notThere"));
  EXPECT_TRUE(engine.AddCode("function boom() { throw 1; }"));
  EXPECT_FALSE(engine.Call("boom"));
  // ToString that throws is a failed conversion, not a crash.
  auto odd = engine.Eval("({toString: function() { throw 1; }, valueOf: function() { throw 2; }})");
  // The value still comes back with its kind although its text could not be produced, and the next
  // line shows the engine still evaluates.
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->kind, Kind::Object);
  EXPECT_EQ(engine.Eval("2 + 2")->text, "4");
}

TEST(ScriptEngine, EnginesOnSeveralThreadsAreIndependent) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(4);
  for (int i = 0; i < 4; ++i) {
    // Each thread builds its own engine, starts n at its index and adds 200, so thread 2 must end
    // at 202; a shared global would mix the counts.
    threads.emplace_back([i, &results] {
      ScriptEngine engine;
      (void)engine.AddCode("var n = " + std::to_string(i));
      for (int k = 0; k < 200; ++k) (void)engine.Eval("n = n + 1");
      results[static_cast<std::size_t>(i)] = engine.Eval("n")->text;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(results[static_cast<std::size_t>(i)], std::to_string(i + 200));
}

TEST(ScriptEngine, GlobalTextIsDataNeverCode) {
  ScriptEngine engine;
  // The text goes in as a string value, so the endless loop inside it never runs and its quotes
  // and backslash need no escaping.
  ASSERT_TRUE(engine.SetGlobalText("t", Gbk("for(;;){} 中文 '\"\\")));
  auto length = engine.Eval("t.length");
  ASSERT_TRUE(length);
  // The length counts characters, not bytes: nine for the loop, two spaces, one each for the two
  // Chinese characters, then the quote, double quote and backslash make 16.
  EXPECT_EQ(length->number, 16);
  auto text = engine.Eval("t");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, Gbk("for(;;){} 中文 '\"\\"));
  auto parsed = engine.Eval("JSON.parse(t)");
  EXPECT_FALSE(parsed);  // not JSON: an error, not a loop
}

}  // namespace
}  // namespace brisklet::platform::script
