#pragma once
// ScriptJson: one JSON tree held in a private script engine, read and changed by paths
// written in script syntax ("data.path", "[0]", "list[2].name") relative to the root.
//
// Every operation is the evaluation of one fixed script text built from its arguments; the
// tree is the global variable named by rootName ("da"). Failures give the empty result of the
// operation (false, "", 0, -1) and never throw.
//
// Parsing never runs the given text as code: Parse hands the text to the engine as a string
// and reads it with JSON.parse. The texts parsed here are servers' replies, and the engine has
// no time limit, so evaluating them would let a reply such as "(function(){for(;;);})()" hang
// the thread for good (or rewrite the engine's globals). Strict JSON is therefore required:
// script-only literals (single quotes, unquoted names) are refused like any invalid text.
//
// Texts are GBK. Backslash convention: a value stored with SetText (not as JSON) keeps each
// backslash as U+2400 inside the engine, and every text read back turns U+2400 into one
// backslash, so stored paths such as C:\dir come out of ToText with single backslashes.
//
// An object belongs to one thread; a copy shares the engine and so the same thread.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brisklet::platform::script {
class ScriptEngine;
}

namespace brisklet::json {

class ScriptJson {
 public:
  // Types reported by TypeOf.
  static constexpr int kMissing = 0, kBoolean = 1, kNumber = 2, kObject = 4, kArray = 5,
                       kString = 6, kOther = -1;

  // rootName "da"; the engine is made at once.
  ScriptJson();
  ~ScriptJson();
  // A copy has its own rootName and shares the engine.
  ScriptJson(const ScriptJson& other);
  ScriptJson& operator=(const ScriptJson& other);

  // Makes a new engine with the support script, an empty root, str_Code and str_reg.
  void CreateEngine();

  // Replaces the tree by the JSON text in a fresh engine. True when the root then holds a
  // value other than null. A text that is one JSON string gives false (its content would be
  // script, not data).
  [[nodiscard]] bool Parse(std::string_view text);
  bool Clear();
  std::string ToText();
  bool SetText(std::string path, std::string_view value, bool asJson = false);
  bool SetEvaluated(std::string path, std::string_view expression);
  // Rewrites `path` to the full script path of the member; true when the member exists and
  // is not null.
  bool ResolvePath(std::string& path);
  int TypeOf(std::string path = {});
  std::string GetText(std::string path = {}, bool asJson = false);
  // Replaces `names` by the member names of an object; their number (0 for a non-object).
  int MemberNames(std::vector<std::string>& names, std::string path = {});
  long long ItemCount(std::string path = {});
  ScriptJson GetObject(std::string path = {});
  bool Push(std::string_view value, std::string path = {}, bool asJson = false);
  ScriptJson GetItemObject(long long index, std::string path = {});
  std::string GetItemText(long long index, std::string path = {}, bool asJson = false);
  bool SetItem(long long index, std::string path, std::string_view value, bool asJson = false);
  bool RemoveItem(long long index, std::string path = {});
  bool Delete(std::string path);
  bool SetNumber(std::string path, double value);
  double GetNumber(std::string path = {});
  std::string GetJson(std::string path = {});
  // The engine (shared with copies); null when it could not be made.
  std::shared_ptr<platform::script::ScriptEngine> Engine() const { return engine_; }

  const std::string& RootName() const { return rootName_; }

 private:
  bool EvalTruth(const std::string& script);
  std::string EvalText(const std::string& script);
  ScriptJson ObjectFromJson(const std::string& script);

  std::string rootName_ = "da";
  std::shared_ptr<platform::script::ScriptEngine> engine_;
};

// The support script loaded into every engine (get__count, get__name_All, get__extend and
// the toJSONString/parseJSON forwarders to the engine's own JSON object).
std::string_view SupportScript();

}  // namespace brisklet::json
