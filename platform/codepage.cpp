/*
 * Converts text between GBK (code page 936), UTF-8, UTF-16 and the character sets pages declare,
 * by first decoding every input into a UTF-32 string of code points and then encoding that string
 * into the target. GBK and declared character sets go through iconv, while the UTF-8 and UTF-16
 * codecs are written out by hand. Every decoder turns unreadable input into U+FFFD and carries on,
 * and the GBK encoder turns a code point it cannot convert into '?'. The GBK descriptors live one
 * per thread and per direction until the thread ends, while a declared character set opens a fresh
 * descriptor on each call.
 */
#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <optional>

namespace brisklet::platform {
namespace {

// U+FFFD, the Unicode replacement character, which every decoder here pushes in place of input it
// cannot read.
constexpr char32_t kReplacement = 0xFFFD;

// One iconv conversion descriptor per direction and thread: iconv_t is not thread-safe.
class Iconv {
 public:
  // iconv_open returns (iconv_t)-1 on failure; the object then still exists but ok() is false, and
  // the converters return empty output instead of converting.
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Decodes with an iconv descriptor towards UTF-32LE; invalid or truncated sequences become
// U+FFFD, one byte at a time.
std::u32string DecodeWith(Iconv& cv, std::string_view in) {
  std::u32string out;
  if (!cv.ok() || in.empty()) return out;
  // Resets the shift state, since a thread_local descriptor may still carry state left by an
  // earlier text.
  iconv(cv.get(), nullptr, nullptr, nullptr, nullptr);
  out.reserve(in.size());
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char32_t buf[256];
  while (left > 0) {
    char* dst = reinterpret_cast<char*>(buf);
    size_t room = sizeof(buf);
    size_t r = iconv(cv.get(), &src, &left, &dst, &room);
    // Output goes through a 1 KiB buffer of 256 code points, and got counts whole code points
    // written: room falling from 1024 to 1012 gives (1024 - 1012) / 4 = 3.
    size_t got = (sizeof(buf) - room) / sizeof(char32_t);
    out.append(buf, got);
    if (r == static_cast<size_t>(-1)) {
      // E2BIG only means the buffer is full; what was converted is already appended, so the loop
      // runs again on the remaining input.
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: an invalid or truncated sequence; skip one byte.
      out.push_back(kReplacement);
      ++src;
      --left;
      // Resets the state again after the skipped byte, so conversion resumes from the initial
      // state.
      iconv(cv.get(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

std::u32string DecodeGbk(std::string_view in) {
  // Opened on first use in each thread; a failed open makes every later GBK decode on that thread
  // return an empty string.
  thread_local Iconv cv("UTF-32LE", "CP936");
  return DecodeWith(cv, in);
}

// Names a page may declare: letters, digits, "-", "_", ".", ":" (no "//" options of iconv).
bool IsCharsetName(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// Compares case-insensitively for ASCII letters only, so "Unicode" and "UNICODE" both equal
// "unicode"; other bytes must match exactly.
bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string EncodeGbk(std::u32string_view in) {
  thread_local Iconv cv("CP936", "UTF-32LE");
  std::string out;
  if (!cv.ok()) return out;
  // Two bytes per code point is GBK's usual width for a non-ASCII character; longer output simply
  // grows the string.
  out.reserve(in.size() * 2);
  for (char32_t c : in) {
    if (c < 0x80) {  // ASCII is itself in GBK; most texts are mostly ASCII
      out.push_back(static_cast<char>(c));
      continue;
    }
    char32_t one = c;
    char* src = reinterpret_cast<char*>(&one);
    size_t left = sizeof(one);
    char buf[8];
    char* dst = buf;
    size_t room = sizeof(buf);
    // Each character is converted on its own after a reset, so a failure on one leaves no state
    // behind for the next.
    iconv(cv.get(), nullptr, nullptr, nullptr, nullptr);
    if (iconv(cv.get(), &src, &left, &dst, &room) == static_cast<size_t>(-1)) {
      out.push_back('?');  // the default character of the Windows conversion
      continue;
    }
    out.append(buf, dst - buf);
  }
  return out;
}

// The character at `at` and its size in bytes; size 0 when the bytes there are not UTF-8.
struct Utf8Char {
  char32_t c = 0;
  std::size_t size = 0;
};

Utf8Char ReadUtf8(std::string_view in, std::size_t at) {
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  unsigned char b = static_cast<unsigned char>(in[at]);
  // The lead byte fixes how many continuation bytes follow: 110xxxxx gives 1, 1110xxxx gives 2,
  // 11110xxx gives 3; a continuation byte or 0xF8 and above gives -1.
  int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
  if (extra == 0) return {b, 1};
  // The last continuation byte, at at + extra, must lie inside the text, otherwise the sequence is
  // truncated.
  bool valid = extra > 0 && at + static_cast<size_t>(extra) < in.size();
  // 0x3F >> extra keeps the lead byte's payload bits. Example: for E4 B8 8B, c starts at 0xE4 &
  // 0x0F = 4, then becomes (4 << 6) | 0x38 = 0x138, then (0x138 << 6) | 0x0B = 0x4E0B.
  char32_t c = valid ? (b & (0x3F >> extra)) : 0;
  for (int k = 1; valid && k <= extra; ++k) {
    unsigned char cb = static_cast<unsigned char>(in[at + k]);
    valid = (cb & 0xC0) == 0x80;
    c = (c << 6) | (cb & 0x3F);
  }
  // kMin rejects overlong forms: C0 80 decodes to 0, below kMin[1] = 0x80. Values past U+10FFFF
  // and surrogates are rejected too; extra == -1 already made valid false, so kMin is never
  // indexed with -1.
  if (!valid || c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
  return {c, static_cast<std::size_t>(extra) + 1};
}

std::u32string DecodeUtf8(std::string_view in) {
  std::u32string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const Utf8Char ch = ReadUtf8(in, i);
    if (ch.size == 0) {
      out.push_back(kReplacement);  // skip one byte and resynchronise
      ++i;
      continue;
    }
    out.push_back(ch.c);
    i += ch.size;
  }
  return out;
}

// Chooses one to four bytes by the code point's range; U+4E0B is below 0x10000, so it becomes E4
// B8 8B.
std::string EncodeUtf8(std::u32string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char32_t c : in) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u32string DecodeUtf16(std::u16string_view in) {
  std::u32string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char16_t u = in[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      // A high surrogate followed by a low one joins into one code point: D83D DE00 gives 0x10000
      // + (0x3D << 10) + 0x200 = 0x1F600.
      out.push_back(0x10000 + ((char32_t(u) - 0xD800) << 10) + (in[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.push_back(kReplacement);
    } else {
      out.push_back(u);
    }
  }
  return out;
}

std::u16string EncodeUtf16(std::u32string_view in) {
  std::u16string out;
  out.reserve(in.size());
  for (char32_t c : in) {
    // The inverse of the joining above: 0x1F600 splits back into D83D DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

}  // namespace

namespace {

// Opens a descriptor on each call, because the character set differs from page to page; it closes
// when cv goes out of scope.
std::optional<std::u32string> DecodeCharset(std::string_view bytes, std::string_view charset) {
  if (!IsCharsetName(charset)) return std::nullopt;
  // "unicode" is what Windows calls UTF-16LE.
  const std::string name = SameAscii(charset, "unicode") ? "UTF-16LE" : std::string(charset);
  Iconv cv("UTF-32LE", name.c_str());
  // An unknown name makes iconv_open fail, and that is the nullopt callers see.
  if (!cv.ok()) return std::nullopt;
  return DecodeWith(cv, bytes);
}

}  // namespace

std::optional<std::string> CharsetToGbk(std::string_view bytes, std::string_view charset) {
  std::optional<std::u32string> text = DecodeCharset(bytes, charset);
  if (!text) return std::nullopt;
  return EncodeGbk(*text);
}

std::optional<std::string> CharsetToUtf8(std::string_view bytes, std::string_view charset) {
  std::optional<std::u32string> text = DecodeCharset(bytes, charset);
  if (!text) return std::nullopt;
  return EncodeUtf8(*text);
}

std::size_t Utf8CharSize(std::string_view text, std::size_t at) {
  // A position at or past the end counts as no character and returns 0, instead of reading out of
  // range.
  return at < text.size() ? ReadUtf8(text, at).size : 0;
}

bool IsValidUtf8(std::string_view text) {
  // Any position where no valid character starts makes the whole text invalid; an empty text is
  // valid.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8CharSize(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Each of these conversions goes through UTF-32, so it takes on its decoder's handling of bad
// input and its encoder's handling of characters the target cannot hold.
std::string GbkToUtf8(std::string_view gbk) { return EncodeUtf8(DecodeGbk(gbk)); }
std::string Utf8ToGbk(std::string_view utf8) { return EncodeGbk(DecodeUtf8(utf8)); }
std::u16string GbkToUtf16(std::string_view gbk) { return EncodeUtf16(DecodeGbk(gbk)); }
std::string Utf16ToGbk(std::u16string_view utf16) { return EncodeGbk(DecodeUtf16(utf16)); }
std::u16string Utf8ToUtf16(std::string_view utf8) { return EncodeUtf16(DecodeUtf8(utf8)); }
std::string Utf16ToUtf8(std::u16string_view utf16) { return EncodeUtf8(DecodeUtf16(utf16)); }

}  // namespace brisklet::platform
