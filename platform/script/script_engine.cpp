#include "platform/script/script_engine.h"

#include <duktape.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/codepage.h"

namespace brisklet::platform::script {
namespace {

// Duktape's default fatal handler aborts the process. Fatal errors only happen on internal
// failures (every evaluation here is protected), so the handler still ends the program, but
// with a message instead of a silent abort.
void OnFatal(void*, const char* message) {
  std::fprintf(stderr, "brisklet: script engine failure: %s\n", message ? message : "");
  std::abort();
}

duk_ret_t ToNumberSafe(duk_context* ctx, void*) {
  duk_to_number(ctx, -1);
  return 1;
}

duk_ret_t ToStringSafe(duk_context* ctx, void*) {
  duk_to_string(ctx, -1);
  return 1;
}

// Reads the value on the top of the stack and pops it.
ScriptValue TakeValue(duk_context* ctx) {
  ScriptValue value;
  switch (duk_get_type(ctx, -1)) {
    case DUK_TYPE_UNDEFINED:
      value.kind = ScriptValue::Kind::Undefined;
      break;
    case DUK_TYPE_NULL:
      value.kind = ScriptValue::Kind::Null;
      break;
    case DUK_TYPE_BOOLEAN:
      value.kind = ScriptValue::Kind::Boolean;
      break;
    case DUK_TYPE_NUMBER:
      value.kind = ScriptValue::Kind::Number;
      break;
    case DUK_TYPE_STRING:
      value.kind = ScriptValue::Kind::String;
      break;
    default:
      value.kind = ScriptValue::Kind::Object;
      break;
  }
  // Coercions of a copy each, so the original stays for the next one.
  duk_dup(ctx, -1);
  value.truth = duk_to_boolean(ctx, -1) != 0;
  duk_pop(ctx);

  duk_dup(ctx, -1);
  if (duk_safe_call(ctx, ToNumberSafe, nullptr, 1, 1) == DUK_EXEC_SUCCESS) {
    value.number = duk_get_number(ctx, -1);
  } else {
    value.number = std::numeric_limits<double>::quiet_NaN();
  }
  duk_pop(ctx);

  duk_dup(ctx, -1);
  if (duk_safe_call(ctx, ToStringSafe, nullptr, 1, 1) == DUK_EXEC_SUCCESS) {
    duk_size_t length = 0;
    const char* utf8 = duk_get_lstring(ctx, -1, &length);
    // The engine's strings are CESU-8: a character outside the basic plane is two encoded
    // surrogates, which the conversion turns into the default character like GBK would.
    value.text = Utf8ToGbk(std::string_view(utf8 ? utf8 : "", length));
  }
  duk_pop(ctx);

  duk_pop(ctx);
  return value;
}

}  // namespace

struct ScriptEngine::Heap {
  duk_context* ctx = nullptr;
  ~Heap() {
    if (ctx) duk_destroy_heap(ctx);
  }
};

ScriptEngine::ScriptEngine() {
  auto heap = std::make_unique<Heap>();
  heap->ctx = duk_create_heap(nullptr, nullptr, nullptr, nullptr, OnFatal);
  if (heap->ctx) heap_ = std::move(heap);
}

ScriptEngine::~ScriptEngine() = default;

bool ScriptEngine::AddCode(std::string_view gbkProgram) {
  if (!heap_) return false;
  duk_context* ctx = heap_->ctx;
  const std::string utf8 = GbkToUtf8(gbkProgram);
  const bool ok = duk_peval_lstring(ctx, utf8.data(), utf8.size()) == 0;
  duk_pop(ctx);
  return ok;
}

std::optional<ScriptValue> ScriptEngine::Eval(std::string_view gbkProgram) {
  if (!heap_) return std::nullopt;
  duk_context* ctx = heap_->ctx;
  const std::string utf8 = GbkToUtf8(gbkProgram);
  if (duk_peval_lstring(ctx, utf8.data(), utf8.size()) != 0) {
    duk_pop(ctx);
    return std::nullopt;
  }
  return TakeValue(ctx);
}

std::optional<ScriptValue> ScriptEngine::Call(std::string_view name) {
  if (!heap_) return std::nullopt;
  duk_context* ctx = heap_->ctx;
  const std::string utf8 = GbkToUtf8(name);
  if (!duk_get_global_lstring(ctx, utf8.data(), utf8.size()) || !duk_is_function(ctx, -1)) {
    duk_pop(ctx);
    return std::nullopt;
  }
  if (duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS) {
    duk_pop(ctx);
    return std::nullopt;
  }
  return TakeValue(ctx);
}

bool ScriptEngine::SetGlobalText(std::string_view name, std::string_view gbkText) {
  if (!heap_) return false;
  duk_context* ctx = heap_->ctx;
  const std::string utf8Name = GbkToUtf8(name);
  const std::string utf8Text = GbkToUtf8(gbkText);
  duk_push_lstring(ctx, utf8Text.data(), utf8Text.size());
  return duk_put_global_lstring(ctx, utf8Name.data(), utf8Name.size()) != 0;
}

}  // namespace brisklet::platform::script
