#pragma once
// The name a download is saved under, from the server's Content-Disposition or the address.
// The name is kept in UTF-8, the file system's own bytes, from its decoding to the path, so a
// character GBK cannot hold ("Á", "한", an emoji) reaches the disk as the server named it; a
// window converts it to GBK only to show it. Names come from outside, so SafeFileName stands
// between them and the disk.
#include <string>
#include <string_view>

#include "platform/bytes.h"

namespace brisklet::download {

// The last component of an address or path, a GBK text ("/" and "\" both separate; a "\"
// that is the second byte of a double-byte character does not). A path that ends in a
// separator gives the empty text. Without keepExtension the part from the last "." is cut off.
std::string FileNameOfPath(std::string_view path, bool keepExtension);

// How "+" reads in a percent-encoded name: a plus in an address's path, a space in a header
// name (servers that form-encode a file name write its spaces so).
enum class PlusSign { Plus, Space };

// "%" and two hexadecimal digits become that byte; "+" as `plus` says; everything else,
// a "%" without two digits after it included, is copied.
Bytes PercentDecode(const Bytes& source, PlusSign plus = PlusSign::Space);

// A name a server sent, percent-decoded, in UTF-8 (the file system's name) up to the first zero
// character: the bytes as they are when they are UTF-8, else read as GBK (servers of Chinese
// sites send and escape GBK bytes). An empty name stays empty.
std::string DecodeFileName(std::string_view name, PlusSign plus = PlusSign::Space);

// The file name a Content-Disposition header gives, in UTF-8: the extended `filename*`
// parameter (charset'language'percent-encoded, in any charset iconv knows) when present and
// decodable, else `filename` (a token or a quoted string, percent-decoded as servers often
// send it). Empty when neither.
std::string ContentDispositionFileName(std::string_view contentDisposition);

// The name of the job's file in UTF-8: the header's name when it gives one, else the last
// component of the address's path (query and fragment never count), percent-decoded with "+"
// a plus. The address is a GBK text: its own characters are read as GBK, its escapes as UTF-8
// (as the request sent them), or as GBK when they are not UTF-8.
std::string JobFileName(std::string_view contentDisposition, std::string_view url);

// A name (UTF-8) that stays inside its folder and shows what it is: separators, control
// characters, bytes that are not UTF-8 and invisible characters that reorder or hide what a
// name shows (bidirectional controls such as U+202E, zero-width spaces, U+FEFF) become "_";
// leading dots are removed (a name from a server never makes a hidden file such as
// ".bash_profile"); a name of nothing but dots and spaces (".", "..") or an empty one becomes
// kFallbackFileNameUtf8, and a name longer than the file system allows (kMaxNameBytes)
// is shortened at a character boundary, keeping its extension.
std::string SafeFileName(std::string_view name);
inline constexpr std::size_t kMaxNameBytes = 255;
extern const char* const kFallbackFileNameUtf8;  // "下载文件", the name engine 1 always uses

// "name (n).ext" (UTF-8): the n-th other name for a file whose name is taken; the number goes
// before the last extension ("a.tar (1).gz"), after the whole name when it has none or begins
// with its only dot (".profile (1)"). n = 0 is the name itself. A name at the file system's
// limit (kMaxNameBytes) loses whole characters before the number so that it stays within it.
std::string NumberedName(const std::string& name, int n);

}  // namespace brisklet::download
