#pragma once
// The name a download is saved under, from the server's Content-Disposition or the address.
// Texts are GBK. Names come from outside, so SafeFileName stands between them and the disk.
#include <string>
#include <string_view>

#include "platform/bytes.h"

namespace brisklet::download {

// The last component of an address or path ("/" and "\" both separate; a "\" that is the
// second byte of a double-byte character does not). A path that ends in a separator gives
// the empty text. Without keepExtension the part from the last "." is cut off.
std::string FileNameOfPath(std::string_view path, bool keepExtension);

// How "+" reads in a percent-encoded name: a plus in an address's path, a space in a header
// name (servers that form-encode a file name write its spaces so).
enum class PlusSign { Plus, Space };

// "%" and two hexadecimal digits become that byte; "+" as `plus` says; everything else,
// a "%" without two digits after it included, is copied.
Bytes PercentDecode(const Bytes& source, PlusSign plus = PlusSign::Space);

// Percent-decodes, reads the bytes as UTF-8 and gives them in GBK, up to the first zero
// character. An empty name stays empty.
std::string DecodeFileName(std::string_view name, PlusSign plus = PlusSign::Space);

// The file name a Content-Disposition header gives, in GBK: the extended `filename*`
// parameter (charset'language'percent-encoded) when present and decodable, else `filename`
// (a token or a quoted string, percent-decoded as servers often send it). Empty when neither.
std::string ContentDispositionFileName(std::string_view contentDisposition);

// The name of the job's file: the header's name when it gives one, else the last component of
// the address's path (query and fragment never count), percent-decoded with "+" a plus.
std::string JobFileName(std::string_view contentDisposition, std::string_view url);

// A name that stays inside its folder: separators and control characters become "_", a name
// of nothing but dots and spaces (".", "..") or an empty one becomes kFallbackFileName, and a
// name longer than the file system allows (kMaxNameBytes of UTF-8, as it is stored) is
// shortened at a character boundary, keeping its extension.
std::string SafeFileName(std::string_view name);
inline constexpr std::size_t kMaxNameBytes = 255;
extern const char* const kFallbackFileNameUtf8;  // "下载文件", the name engine 1 always uses

}  // namespace brisklet::download
