#include "download/file_name.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/codepage.h"

namespace brisklet::download {
namespace {

bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

int HexValue(std::uint8_t c) { return platform::HexDigitValue(static_cast<char>(c)); }

// The characters of a GBK text: the byte offset and size of each.
template <typename F>
void ForEachChar(std::string_view text, F&& f) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
    f(i, n);
    i += n;
  }
}

// The text up to its first zero character: a name ends there.
std::string UpToZero(std::string text) {
  text.resize(std::min(text.size(), text.find('\0')));
  return text;
}

// Percent-decoded bytes as UTF-8: as they are when they are UTF-8, else read as GBK.
std::string Utf8OrGbk(std::string bytes) {
  if (platform::IsValidUtf8(bytes)) return bytes;
  return platform::GbkToUtf8(bytes);
}

// The last component of an address (a GBK text) as a UTF-8 name. The request sent the address's
// own characters (GBK) as UTF-8 escapes beside the escapes it had, so both are read as UTF-8
// first. Escapes that do not make UTF-8 are GBK bytes (as servers of Chinese sites write them):
// then the whole component is read as GBK.
std::string DecodeAddressName(std::string_view gbk) {
  std::string utf8 = ToText(PercentDecode(ToBytes(platform::GbkToUtf8(gbk)), PlusSign::Plus));
  if (!platform::IsValidUtf8(utf8))
    utf8 = platform::GbkToUtf8(ToText(PercentDecode(ToBytes(gbk), PlusSign::Plus)));
  return UpToZero(std::move(utf8));
}

// Characters no name may hold: separators, and control characters (C0, DEL and C1, which a
// terminal that prints the name would obey).
bool IsUnsafeChar(std::string_view ch) {
  auto c = static_cast<unsigned char>(ch[0]);
  if (ch.size() == 1) return c == '/' || c == '\\' || c < 0x20 || c == 0x7F;
  return ch.size() == 2 && c == 0xC2 && static_cast<unsigned char>(ch[1]) < 0xA0;
}

// The code point of a UTF-8 character of `size` bytes (size 2 to 4, already checked valid).
char32_t CodePoint(std::string_view ch) {
  static constexpr unsigned char kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t cp = static_cast<unsigned char>(ch[0]) & kLeadMask[ch.size()];
  for (std::size_t k = 1; k < ch.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(ch[k]) & 0x3F);
  return cp;
}

// Invisible characters that change how a name shows without showing themselves: bidirectional
// controls ("evil\u202Egnp.exe" shows as "evilexe.png"), zero-width spaces, word joiners and
// byte order marks. The zero-width joiner and non-joiner stay: emoji sequences and several
// scripts need them.
bool IsHidingChar(std::string_view ch) {
  if (ch.size() < 2) return false;
  const char32_t cp = CodePoint(ch);
  return cp == 0x061C || cp == 0x180E || cp == 0x200B || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) ||
         (cp >= 0x2066 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB);
}

// A safe name longer than kMaxNameBytes, cut at a character boundary; its extension (from the
// last ".", when that is short) is kept.
std::string Shortened(const std::string& name) {
  std::size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  if (ext.size() > 32) ext.clear();
  std::string head;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t n = std::max<std::size_t>(platform::Utf8CharSize(name, i), 1);
    if (head.size() + n + ext.size() > kMaxNameBytes) break;
    head.append(name, i, n);
    i += n;
  }
  return head + ext;
}

struct Parameter {
  std::string name;   // as sent; compared ignoring ASCII case
  std::string value;  // quotes and quoting backslashes removed
};

void SkipBlanks(std::string_view text, std::size_t& i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
}

// The parameters after the disposition type: `name=token` or `name="quoted \" string"`,
// separated by ";". A quoted string left open runs to the end of the header.
std::vector<Parameter> DispositionParameters(std::string_view header) {
  std::vector<Parameter> parameters;
  std::size_t i = header.find(';');
  while (i != std::string_view::npos && i < header.size()) {
    ++i;  // past ";"
    SkipBlanks(header, i);
    std::size_t nameEnd = header.find_first_of("=;", i);
    if (nameEnd == std::string_view::npos || header[nameEnd] == ';') {
      i = nameEnd;
      continue;
    }
    Parameter parameter;
    parameter.name = std::string(header.substr(i, nameEnd - i));
    while (!parameter.name.empty() &&
           (parameter.name.back() == ' ' || parameter.name.back() == '\t'))
      parameter.name.pop_back();
    i = nameEnd + 1;
    SkipBlanks(header, i);
    if (i < header.size() && header[i] == '"') {
      for (++i; i < header.size() && header[i] != '"'; ++i) {
        if (header[i] == '\\' && i + 1 < header.size()) ++i;
        parameter.value += header[i];
      }
      i = header.find(';', i);
    } else {
      std::size_t end = header.find(';', i);
      parameter.value =
          std::string(header.substr(i, end == std::string_view::npos ? end : end - i));
      while (!parameter.value.empty() &&
             (parameter.value.back() == ' ' || parameter.value.back() == '\t'))
        parameter.value.pop_back();
      i = end;
    }
    parameters.push_back(std::move(parameter));
  }
  return parameters;
}

// `charset'language'percent-encoded` as UTF-8; nullopt when it is not of that form or the
// charset is unknown.
std::optional<std::string> DecodeExtendedValue(std::string_view value) {
  std::size_t first = value.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = value.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view charset = value.substr(0, first);
  if (charset.empty()) return std::nullopt;
  std::string bytes = ToText(PercentDecode(ToBytes(value.substr(second + 1)), PlusSign::Plus));
  std::optional<std::string> utf8 = platform::CharsetToUtf8(bytes, charset);
  if (!utf8) return std::nullopt;
  return UpToZero(std::move(*utf8));
}

}  // namespace

const char* const kFallbackFileNameUtf8 = "下载文件";

std::string FileNameOfPath(std::string_view path, bool keepExtension) {
  std::size_t componentStart = 0;
  ForEachChar(path, [&](std::size_t at, std::size_t n) {
    if (n == 1 && (path[at] == '/' || path[at] == '\\')) componentStart = at + 1;
  });
  std::string name(path.substr(componentStart));
  if (!keepExtension) {
    std::size_t dot = std::string::npos;
    ForEachChar(name, [&](std::size_t at, std::size_t n) {
      if (n == 1 && name[at] == '.') dot = at;
    });
    if (dot != std::string::npos) name.resize(dot);
  }
  return name;
}

Bytes PercentDecode(const Bytes& source, PlusSign plus) {
  Bytes out;
  out.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    std::uint8_t c = source[i];
    if (c == '%' && i + 2 < source.size() && HexValue(source[i + 1]) >= 0 &&
        HexValue(source[i + 2]) >= 0) {
      out.push_back(
          static_cast<std::uint8_t>(HexValue(source[i + 1]) * 16 + HexValue(source[i + 2])));
      i += 2;
    } else if (c == '+' && plus == PlusSign::Space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string DecodeFileName(std::string_view name, PlusSign plus) {
  return Utf8OrGbk(UpToZero(ToText(PercentDecode(ToBytes(name), plus))));
}

std::string ContentDispositionFileName(std::string_view contentDisposition) {
  std::string plain;
  for (const Parameter& parameter : DispositionParameters(contentDisposition)) {
    if (platform::EqualsIgnoreAsciiCase(parameter.name, "filename*")) {
      if (auto name = DecodeExtendedValue(parameter.value); name && !name->empty()) return *name;
    } else if (platform::EqualsIgnoreAsciiCase(parameter.name, "filename") && plain.empty()) {
      plain = parameter.value;
    }
  }
  return DecodeFileName(plain, PlusSign::Space);
}

std::string JobFileName(std::string_view contentDisposition, std::string_view url) {
  std::string name = ContentDispositionFileName(contentDisposition);
  if (!name.empty()) return name;
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  return DecodeAddressName(FileNameOfPath(path, true));
}

std::string SafeFileName(std::string_view name) {
  std::string safe;
  bool onlyDotsAndSpaces = true;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t n = platform::Utf8CharSize(name, i);
    std::string_view ch = name.substr(i, n == 0 ? 1 : n);
    i += ch.size();
    if (n == 0 || IsUnsafeChar(ch) || IsHidingChar(ch)) ch = "_";
    if (safe.empty() && ch == ".") continue;  // a name from outside is never a hidden file
    if (ch != "." && ch != " ") onlyDotsAndSpaces = false;
    safe += ch;
  }
  if (safe.empty() || onlyDotsAndSpaces) return kFallbackFileNameUtf8;
  if (safe.size() > kMaxNameBytes) safe = Shortened(safe);
  return safe;
}

std::string NumberedName(const std::string& name, int n) {
  if (n == 0) return name;
  const std::string number = " (" + std::to_string(n) + ")";
  // No byte of a multi-byte UTF-8 character is '.', so the last '.' byte is the last dot.
  const std::size_t dot = name.rfind('.');
  // An extension that leaves no room for the number counts as part of the name.
  const bool hasExtension =
      dot != std::string::npos && dot != 0 && name.size() - dot + number.size() <= kMaxNameBytes;
  std::string stem = hasExtension ? name.substr(0, dot) : name;
  const std::string ext = hasExtension ? name.substr(dot) : std::string();
  // A name at the file system's limit still takes its number: the stem gives way, a whole
  // character at a time.
  while (!stem.empty() && stem.size() + number.size() + ext.size() > kMaxNameBytes) {
    while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80)
      stem.pop_back();
    if (!stem.empty()) stem.pop_back();
  }
  return stem + number + ext;
}

}  // namespace brisklet::download
