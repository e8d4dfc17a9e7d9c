#pragma once
// A private JavaScript engine (ECMAScript 5.1 with JSON and the legacy escape/unescape
// functions) for code that evaluates short script texts: the JSON object and the decoding of
// escaped texts in parse answers.
//
// Texts cross the boundary as the system's GBK texts; inside the engine they are UTF-16
// strings. An engine belongs to the thread that uses it (no locking); engines are independent
// of each other. A script error never ends the program: the call gives its empty result.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brisklet::platform::script {

// What an evaluation produced, as far as the callers look at it.
struct ScriptValue {
  enum class Kind { Undefined, Null, Boolean, Number, String, Object };
  Kind kind = Kind::Undefined;
  bool truth = false;  // the value's truthiness (ToBoolean)
  double number = 0;   // ToNumber of the value (NaN for most objects)
  std::string text;    // ToString of the value, as GBK ("undefined" for undefined)
};

class ScriptEngine {
 public:
  ScriptEngine();
  ~ScriptEngine();
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  // False when the engine could not be made (out of memory); every call then fails.
  [[nodiscard]] bool Ready() const { return heap_ != nullptr; }

  // Runs a program (statements, function declarations) in the global scope.
  // False on a syntax or run-time error.
  [[nodiscard]] bool AddCode(std::string_view gbkProgram);

  // Evaluates a program and gives the value of its last expression statement.
  // nullopt on a syntax or run-time error.
  [[nodiscard]] std::optional<ScriptValue> Eval(std::string_view gbkProgram);

  // Calls the global function `name` without arguments; nullopt when it is missing or throws.
  [[nodiscard]] std::optional<ScriptValue> Call(std::string_view name);

  // Sets the global variable `name` to a string holding `gbkText`. The text is data, never
  // code: this is how a caller hands an untrusted text to a script (JSON.parse of a reply)
  // without it being evaluated. False when the engine is not ready.
  [[nodiscard]] bool SetGlobalText(std::string_view name, std::string_view gbkText);

 private:
  struct Heap;
  std::unique_ptr<Heap> heap_;
};

}  // namespace brisklet::platform::script
