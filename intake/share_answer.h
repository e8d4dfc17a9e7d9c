#pragma once
// What the three parse services answer, and how the direct address is cut out of it. Pure
// functions over the answer's bytes (no network), usable on any thread.
//
// Baidu: an HTML page in UTF-8; the whole page is percent-decoded (so escapes inside the
// address are decoded too) and the address is the text between the first download row's two
// markers. Lanzou: the JSON text of the answer; Tianyi: the body percent-decoded first. Both
// cut the value of their key by two markers and decode its escapes with UnescapeText.
#include <string>
#include <string_view>

#include "platform/bytes.h"

namespace brisklet::intake {

// The markers, GBK. The Baidu right marker has two spaces before "</tbody>".
extern const std::string_view kBaiduLeftMarker;
std::string BaiduRightMarker();
extern const std::string_view kLanzouLeftMarker;
extern const std::string_view kLanzouRightMarker;
extern const std::string_view kTianyiLeftMarker;
extern const std::string_view kTianyiRightMarker;

// Each gives the address, or the empty text when the answer holds none.
std::string CutBaiduAddress(std::string_view page);
std::string CutLanzouAddress(std::string_view answer);
std::string CutTianyiAddress(std::string_view body);

// Decodes the escapes of a value cut out of a JSON answer, as a JavaScript engine does with
// unescape('…'): the string literal's backslash escapes, then every %XX and %uXXXX ("\u"
// is written as "%u" first). Apostrophes and CR LF pairs survive unchanged. When the value
// cannot stand in a string literal (it ends in a backslash, holds a lone line break), the
// result falls back to ReadTextAsUtf16 of its bytes.
std::string UnescapeText(std::string_view text);

// The bytes read as UTF-16LE and given as GBK; the text ends at a zero character, an odd last
// byte is dropped, a character GBK cannot hold becomes "?".
std::string ReadTextAsUtf16(std::string_view bytes);

}  // namespace brisklet::intake
