/*
 * Keeps one JSON tree as a global variable inside a script engine and carries out each accessor by
 * building one script text from the path and value, evaluating it, and reading back the truth,
 * text or number of the result. CreateEngine loads the support helpers and the backslash marker
 * globals, and Parse swaps in a fresh engine before reading each new tree. Each path method first
 * passes its path through ResolvePath, which prefixes the root name. Text readers append the
 * unmark suffix so stored marker characters come back as backslashes, and SetText is the writer
 * that stores them.
 */
#include "json/script_json.h"

#include <cmath>
#include <cstdio>

#include "platform/script/script_engine.h"

namespace brisklet::json {
namespace {

using platform::script::ScriptEngine;
using platform::script::ScriptValue;

// Read-back suffix of the backslash convention: U+2400 becomes one backslash.
constexpr std::string_view kUnmark = ".replace(str_reg, '\\\\')";

// The global that carries a text into Parse as data.
constexpr std::string_view kParseSource = "json__source";

// Used by Push and SetItem when asJson is false; the value goes between the quotes as it stands,
// without the escaping SetText applies.
std::string Quoted(std::string_view value) { return "'" + std::string(value) + "'"; }

// SetText's escaping, in this order: backslash, single quote, double quote, CR, LF.
std::string EscapeForLiteral(std::string_view text) {
  std::string out;
  // Eight spare bytes leave room for a few escapes before the string must grow; each escaped
  // character adds one byte.
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '"':
        out += "\\\"";
        break;
      // CR and LF become escape sequences so the literal stays on one line of script; a raw line
      // break inside a quoted string would make the script a syntax error.
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// Returned as a view of a static raw literal, so it stays valid for the whole program. get__count
// gives 0 for any non-array, get__name_All gives '' for any non-object and skips function members,
// and get__extend appends array items, overwrites string, boolean and missing members, and
// recurses into object members.
std::string_view SupportScript() {
  return R"JS(
function get__count(c) {
  return Object.prototype.toString.call(c) == '[object Array]' ? c.length : 0;
}
function get__name_All(a) {
  if (Object.prototype.toString.call(a) != '[object Object]') return '';
  var names = [];
  for (var n in a) if (typeof a[n] != 'function') names.push(n);
  return names.join('\r\n');
}
function get__extend(target, source) {
  if (Object.prototype.toString.call(target) == '[object Array]') {
    for (var i = 0; i < source.length; i++) target.push(source[i]);
    return target;
  }
  for (var n in source) {
    var t = typeof target[n];
    if (t == 'string' || t == 'boolean' || t == 'undefined') target[n] = source[n];
    else if (t == 'object') target[n] = get__extend(target[n], source[n]);
    // Numbers and functions of the target are left as they are.
  }
  return target;
}
(function () {
  // Forwarders to the engine's own JSON object; not enumerable, so for-in loops over trees
  // never meet them.
  function define(name, fn) {
    if (typeof Object.prototype[name] != 'function')
      Object.defineProperty(Object.prototype, name,
                            {value: fn, writable: true, configurable: true, enumerable: false});
  }
  define('toJSONString', function (filter) { return JSON.stringify(this, filter); });
  define('parseJSON', function (filter) { return JSON.parse(this, filter); });
})();
)JS";
}

// If the engine cannot be made, engine_ stays null and every method returns its empty result.
ScriptJson::ScriptJson() { CreateEngine(); }
ScriptJson::~ScriptJson() = default;
// Member-wise copies: the shared_ptr makes both objects use one engine and the same root variable,
// while a later Parse on either replaces only that object's pointer.
ScriptJson::ScriptJson(const ScriptJson& other) = default;
ScriptJson& ScriptJson::operator=(const ScriptJson& other) = default;

void ScriptJson::CreateEngine() {
  auto engine = std::make_shared<ScriptEngine>();
  // A failed engine leaves engine_ null, which EvalTruth, EvalText and the other guards treat as
  // failure.
  if (!engine->Ready()) {
    engine_.reset();
    return;
  }
  (void)engine->AddCode(SupportScript());
  (void)engine->Eval("var " + rootName_ +
                     " = {}, str_Code = String.fromCharCode(9216), "
                     "str_reg = new RegExp(str_Code, 'g')");
  // Stored only after setup, so the root, str_Code (code 9216, U+2400) and str_reg, a global regex
  // over that character, exist before any method uses the engine.
  engine_ = std::move(engine);
}

// An assignment evaluates to the assigned value, so its truth is returned; storing 0, '' or false
// therefore reports false.
bool ScriptJson::EvalTruth(const std::string& script) {
  if (!engine_) return false;
  auto value = engine_->Eval(script);
  return value && value->truth;
}

// An undefined result gives an empty string rather than the engine's text for undefined, so a
// missing member reads as ''.
std::string ScriptJson::EvalText(const std::string& script) {
  if (!engine_) return {};
  auto value = engine_->Eval(script);
  if (!value || value->kind == ScriptValue::Kind::Undefined) return {};
  return value->text;
}

bool ScriptJson::Parse(std::string_view text) {
  // A fresh engine per parse drops every global left by earlier operations; copies made before
  // keep the old engine and its tree.
  if (engine_) {
    engine_.reset();
    CreateEngine();
  }
  // When CreateEngine failed, the object has no engine and Parse reports false.
  if (!engine_) return false;
  (void)engine_->Eval("var " + rootName_ + " = null");
  // The text goes in as a string and is read by JSON.parse: never evaluated as code.
  if (engine_->SetGlobalText(kParseSource, text)) {
    // A parse error throws inside the script; there is no catch, so the script ends, the root
    // keeps the null set above, and finally still clears the source global. A top-level string is
    // turned into null so Parse reports false for it.
    const std::string source(kParseSource);
    (void)engine_->AddCode("try { var " + rootName_ + " = JSON.parse(" + source + "); if (typeof " +
                           rootName_ + " == 'string') " + rootName_ + " = null; } finally { " +
                           source + " = undefined; }");
  }
  // Example: text [] gives an array, which is != null, so true; text null gives false.
  return EvalTruth(rootName_ + " != null");
}

// The new empty object is truthy, so this is true whenever the engine runs the script.
bool ScriptJson::Clear() { return EvalTruth(rootName_ + " = {}"); }

// The suffix runs on the whole JSON text, so each U+2400 stored by SetText comes out as one
// backslash.
std::string ScriptJson::ToText() {
  return EvalText("JSON.stringify(" + rootName_ + ")" + std::string(kUnmark));
}

bool ScriptJson::ResolvePath(std::string& path) {
  // The existence test matters because a relative path may begin with the root's letters; only a
  // path that resolves as written is taken as already absolute.
  if (path.starts_with(rootName_) && EvalTruth(path + " != null")) return true;
  if (path.empty())
    path = rootName_;
  else if (path.front() == '[')
    path = rootName_ + path;
  else
    path = rootName_ + "." + path;
  // Example: '' gives da, [0] gives da[0], list[2].name gives da.list[2].name. Writers ignore the
  // result and assign through the rewritten path.
  return EvalTruth(path + " != null");
}

bool ScriptJson::SetText(std::string path, std::string_view value, bool asJson) {
  const bool exists = ResolvePath(path);
  if (asJson) {
    // An empty JSON value stands for an empty object.
    const std::string json = value.empty() ? "{}" : std::string(value);
    // An existing member is merged by get__extend rather than replaced, so the target's number and
    // function members keep their values.
    if (exists) return EvalTruth(path + " = get__extend(" + path + ", " + json + ")");
    // The text is placed in the script as a literal, and eval of a non-string returns its argument
    // unchanged, so the member takes the literal's value.
    return EvalTruth(path + " = eval(" + json + ")");
  }
  // Example: C:\dir is written as the literal 'C:\\dir', which yields the string C:\dir, and the
  // replace then stores U+2400 in place of its backslash.
  return EvalTruth(path + " = '" + EscapeForLiteral(value) + "'.replace(/\\\\/g, str_Code)");
}

// The path is assigned whether or not it exists, so a missing last member is created when its
// parent exists.
bool ScriptJson::SetEvaluated(std::string path, std::string_view expression) {
  ResolvePath(path);
  return EvalTruth(path + " = eval(" + std::string(expression) + ")");
}

int ScriptJson::TypeOf(std::string path) {
  ResolvePath(path);
  if (!engine_) return kMissing;
  auto missing = engine_->Eval(path + " == null");
  // null and undefined both compare == null and report kMissing, as does a failed evaluation.
  if (!missing || missing->truth) return kMissing;
  // The toString tag tells arrays from plain objects, which typeof would both call object.
  const std::string kind = EvalText("Object.prototype.toString.call(" + path + ")");
  if (kind == "[object String]") return kString;
  if (kind == "[object Array]") return kArray;
  if (kind == "[object Object]") return kObject;
  if (kind == "[object Number]") return kNumber;
  if (kind == "[object Boolean]") return kBoolean;
  // Functions, dates and any other tag give kOther.
  return kOther;
}

std::string ScriptJson::GetText(std::string path, bool asJson) {
  ResolvePath(path);
  if (asJson) return EvalText("JSON.stringify(" + path + ")" + std::string(kUnmark));
  // Without asJson the value's own toString is used: an array gives its items joined by commas, an
  // object gives [object Object].
  return EvalText(path + ".toString()" + std::string(kUnmark));
}

int ScriptJson::MemberNames(std::vector<std::string>& names, std::string path) {
  ResolvePath(path);
  names.clear();
  const std::string all = EvalText("get__name_All(" + path + ")");
  // An empty join means a non-object or an object without data members; both count 0.
  if (all.empty()) return 0;
  std::size_t start = 0;
  for (;;) {
    // Names are split on the CR LF that get__name_All joins with; a\r\nb gives a and b, count 2.
    const std::size_t end = all.find("\r\n", start);
    names.push_back(all.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return static_cast<int>(names.size());
}

long long ScriptJson::ItemCount(std::string path) {
  ResolvePath(path);
  if (!engine_) return 0;
  auto value = engine_->Eval("get__count(" + path + ")");
  // get__count gives 0 for non-arrays, and a NaN result is also read as 0.
  if (!value || std::isnan(value->number)) return 0;
  return static_cast<long long>(value->number);
}

// The script's text is parsed into a new, separate object with its own engine; the Parse result is
// discarded, so an unreadable text gives an object whose root is null.
ScriptJson ScriptJson::ObjectFromJson(const std::string& script) {
  ScriptJson object;
  (void)object.Parse(EvalText(script));
  return object;
}

// A copy made through JSON text: changes to the returned object never reach this tree.
ScriptJson ScriptJson::GetObject(std::string path) {
  ResolvePath(path);
  return ObjectFromJson("JSON.stringify(" + path + ")" + std::string(kUnmark));
}

bool ScriptJson::Push(std::string_view value, std::string path, bool asJson) {
  ResolvePath(path);
  const std::string v = asJson ? std::string(value) : Quoted(value);
  // A member that is not an array becomes a new empty array first, so pushing onto a missing or
  // scalar member starts a list; push returns the new length, at least 1, so success reads true.
  return EvalTruth("if (Object.prototype.toString.call(" + path + ") != '[object Array]') { " +
                   path + " = new Array() } " + path + ".push(" + v + ")");
}

ScriptJson ScriptJson::GetItemObject(long long index, std::string path) {
  ResolvePath(path);
  return ObjectFromJson("JSON.stringify(" + path + "[" + std::to_string(index) + "])" +
                        std::string(kUnmark));
}

std::string ScriptJson::GetItemText(long long index, std::string path, bool asJson) {
  ResolvePath(path);
  const std::string item = path + "[" + std::to_string(index) + "]";
  if (asJson) return EvalText("JSON.stringify(" + item + ")" + std::string(kUnmark));
  return EvalText(item + std::string(kUnmark));
}

// An index past the end lengthens the array, leaving holes in between.
bool ScriptJson::SetItem(long long index, std::string path, std::string_view value, bool asJson) {
  ResolvePath(path);
  const std::string v = asJson ? std::string(value) : Quoted(value);
  return EvalTruth(path + "[" + std::to_string(index) + "] = " + v);
}

// splice returns the removed items as an array, which is truthy even when empty, so this is true
// whenever the script runs.
bool ScriptJson::RemoveItem(long long index, std::string path) {
  ResolvePath(path);
  return EvalTruth(path + ".splice(" + std::to_string(index) + ", 1)");
}

// delete reports true also for a member that did not exist.
bool ScriptJson::Delete(std::string path) {
  ResolvePath(path);
  return EvalTruth("delete " + path);
}

bool ScriptJson::SetNumber(std::string path, double value) {
  ResolvePath(path);
  char number[64];
  // Thirteen significant digits: 1.0/3 is written 0.3333333333333, and integers of up to 13 digits
  // are written exactly.
  std::snprintf(number, sizeof number, "%.13g", value);
  return EvalTruth(path + " = " + number);
}

// The engine's numeric reading of the value; a failed evaluation gives 0.
double ScriptJson::GetNumber(std::string path) {
  ResolvePath(path);
  if (!engine_) return 0;
  auto value = engine_->Eval(path);
  return value ? value->number : 0;
}

std::string ScriptJson::GetJson(std::string path) {
  ResolvePath(path);
  return EvalText("JSON.stringify(" + path + ")" + std::string(kUnmark));
}

}  // namespace brisklet::json
