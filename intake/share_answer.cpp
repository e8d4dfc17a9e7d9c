/*
 * Cuts each parse service's direct address out of its answer with fixed markers, and decodes
 * escaped values with the script engine's unescape inside a generated single-quoted string
 * literal. UnescapeText hides what the literal would mangle, apostrophes behind kQuoteMark and CR
 * LF pairs behind kLineBreakMark, and restores both in the result. When the script gives nothing,
 * it falls back to reading the bytes as UTF-16.
 */
#include "intake/share_answer.h"

#include "platform/codepage.h"
#include "platform/script/script_engine.h"
#include "text/local_text.h"
#include "text/percent_coding.h"
#include "text/text_cut.h"
#include "text/text_search.h"

namespace brisklet::intake {
namespace {

// The code-page-936 right single quotation mark: stands in for the apostrophe while the text
// sits inside a single-quoted script string.
constexpr std::string_view kQuoteMark = "\xA1\xAF";
constexpr std::string_view kLineBreakMark = "{$}";

std::string RunUnescapeScript(std::string_view text) {
  platform::script::ScriptEngine engine;
  // The text is pasted into the program as it stands, so its content decides whether the program
  // compiles.
  std::string program = "function xx(){var x='";
  program += text;
  program += "';return unescape(x);}";
  // A program that does not compile, or a call that gives no string, yields the empty text, which
  // UnescapeText takes as the signal to fall back to ReadTextAsUtf16.
  if (!engine.AddCode(program)) return {};
  auto value = engine.Call("xx");
  if (!value || value->kind != platform::script::ScriptValue::Kind::String) return {};
  return value->text;
}

}  // namespace

const std::string_view kBaiduLeftMarker = "</td><td><a target=\"_blank\" href=\"";
std::string BaiduRightMarker() { return platform::Gbk("\">点我下载</a></td></tr>  </tbody>"); }
const std::string_view kLanzouLeftMarker = "download\":\"";
const std::string_view kLanzouRightMarker = "\"}";
const std::string_view kTianyiLeftMarker = "longDownloadUrl\":\"";
const std::string_view kTianyiRightMarker = "\",\"mediaType\":";

std::string CutBaiduAddress(std::string_view page) {
  return text::TextBetween(text::PercentDecodeText(page), kBaiduLeftMarker, BaiduRightMarker());
}

std::string CutLanzouAddress(std::string_view answer) {
  return UnescapeText(text::TextBetween(answer, kLanzouLeftMarker, kLanzouRightMarker));
}

std::string CutTianyiAddress(std::string_view body) {
  return UnescapeText(
      text::TextBetween(text::PercentDecodeText(body), kTianyiLeftMarker, kTianyiRightMarker));
}

std::string UnescapeText(std::string_view input) {
  std::string text = text::ReplaceText(input, "\r\n", kLineBreakMark);
  // CR LF pairs are already marked, so a text starting with a lone CR has every remaining CR
  // removed.
  if (!text.empty() && text[0] == '\r') text = text::ReplaceText(text, "\r", "");
  if (text::ContainsText(text, "\\u")) text = text::ReplaceText(text, "\\u", "%u");
  text = text::ReplaceText(text, "'", kQuoteMark);

  std::string result = RunUnescapeScript(text);
  if (result.empty()) result = ReadTextAsUtf16(text);

  result = text::ReplaceText(result, kQuoteMark, "'");
  return text::ReplaceText(result, kLineBreakMark, "\r\n");
}

std::string ReadTextAsUtf16(std::string_view bytes) {
  return text::FromControlText(Bytes(bytes.begin(), bytes.end()));
}

}  // namespace brisklet::intake
