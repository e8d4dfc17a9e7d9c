/*
 * Parses INI text into a vector of lines kept as they stand, and answers each lookup by scanning
 * those lines again. FindSection finds the first matching header, SectionEnd the next header after
 * it, and FindKey the first key line between the two; Value cleans that line's value. SetValue
 * changes or inserts one line, and Content joins the lines back using the first line's ending. GBK
 * text is scanned so that a trail byte is never taken for a delimiter or case-folded. Whole-file
 * reads and writes wrap this, with writes serialised by one process-wide mutex.
 */
#include "platform/ini_file.h"

#include <mutex>

#include "platform/ascii.h"
#include "platform/whole_file.h"

namespace brisklet::platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsGbkLead(IniCharset charset, char c) {
  const auto byte = static_cast<unsigned char>(c);
  return charset == IniCharset::Gbk && byte >= 0x81 && byte <= 0xFE;
}

// The first `c` (an ASCII character) that stands as a character of its own.
std::size_t FindChar(std::string_view s, char c, IniCharset charset) {
  // A GBK lead byte also skips the byte after it, so a trail byte equal to ']' or '=' is never
  // found. The step may pass the end, which ends the loop.
  for (std::size_t i = 0; i < s.size(); i += IsGbkLead(charset, s[i]) ? 2 : 1) {
    if (s[i] == c) return i;
  }
  return std::string_view::npos;
}

bool SameName(std::string_view a, std::string_view b, IniCharset charset) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (IsGbkLead(charset, a[i])) {
      // A lead byte and the byte after it must match exactly; only single-byte characters are
      // compared case-folded.
      if (a[i] != b[i] || (i + 1 < a.size() && a[i + 1] != b[i + 1])) return false;
      ++i;
    } else if (FoldAsciiLower(a[i]) != FoldAsciiLower(b[i])) {
      return false;
    }
  }
  return true;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool IsCommentLine(std::string_view line, IniCharset charset) {
  line = Trim(line);
  // Only UTF-8 text has comment lines. In GBK, ";a=b" reads as the key ";a".
  return charset == IniCharset::Utf8 && !line.empty() && (line[0] == ';' || line[0] == '#');
}

// The name of a section header line, or nullopt when the line is not one.
std::optional<std::string_view> SectionName(std::string_view line, IniCharset charset) {
  line = Trim(line);
  if (line.empty() || line[0] != '[') return std::nullopt;
  const std::size_t close = FindChar(line, ']', charset);
  if (close == std::string_view::npos) return std::nullopt;
  // Text after the first standalone ']' is dropped: "[ Main ] x" gives "Main".
  return Trim(line.substr(1, close - 1));
}

struct KeyLine {
  std::string_view key;
  std::string_view value;
};

std::optional<KeyLine> ParseKeyLine(std::string_view line, IniCharset charset) {
  // Headers are ruled out first, so "[a=b]" is a section and never a key "[a".
  if (IsCommentLine(line, charset) || SectionName(line, charset)) return std::nullopt;
  const std::size_t equals = FindChar(line, '=', charset);
  if (equals == std::string_view::npos) return std::nullopt;
  // The value keeps its blanks so that CutInlineComment can still see the blank before a mark;
  // CleanValue trims it afterwards.
  return KeyLine{Trim(line.substr(0, equals)), line.substr(equals + 1)};
}

std::string_view CutInlineComment(std::string_view value) {
  // Starts at 1 because a mark needs a blank before it. "a ;b" is cut to "a ", while "a;b" and a
  // raw value starting with ';' stay whole.
  for (std::size_t i = 1; i < value.size(); ++i) {
    if ((value[i] == ';' || value[i] == '#') && IsBlank(value[i - 1])) return value.substr(0, i);
  }
  return value;
}

std::string CleanValue(std::string_view raw, IniCharset charset) {
  if (charset == IniCharset::Utf8) raw = CutInlineComment(raw);
  std::string_view value = Trim(raw);
  // Quotes come off only as a matching pair at both ends: 'x' gives x, but 'x" stays as it is.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

std::string OneLine(std::string_view value) {
  std::string line(value);
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return line;
}

// A function-local static, so the mutex exists before the first write whatever the order of static
// initialisation.
std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

IniText::IniText(std::string_view content, IniCharset charset) : charset_(charset) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // The byte order mark is dropped only for UTF-8; in GBK those bytes stay part of the first line.
  if (charset == IniCharset::Utf8 && content.substr(0, 3) == kByteOrderMark) {
    content.remove_prefix(kByteOrderMark.size());
  }
  const std::size_t firstBreak = content.find('\n');
  if (firstBreak != std::string_view::npos && firstBreak > 0 && content[firstBreak - 1] == '\r') {
    newline_ = "\r\n";
  }
  // Each '\n' ends a line, and a final line without one is still kept. A trailing '\n' adds no
  // empty line: "a\r\nb\r\n" gives "a" and "b", and Content writes both back with "\r\n".
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines_.emplace_back(line);
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
  }
}

std::optional<std::size_t> IniText::FindSection(std::string_view section) const {
  const std::string_view wanted = Trim(section);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto name = SectionName(lines_[i], charset_);
    if (name && SameName(*name, wanted, charset_)) return i;
  }
  return std::nullopt;
}

std::size_t IniText::SectionEnd(std::size_t header) const {
  std::size_t i = header + 1;
  while (i < lines_.size() && !SectionName(lines_[i], charset_)) ++i;
  return i;
}

std::optional<std::size_t> IniText::FindKey(std::size_t header, std::string_view key) const {
  const std::string_view wanted = Trim(key);
  const std::size_t end = SectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    const auto line = ParseKeyLine(lines_[i], charset_);
    if (line && SameName(line->key, wanted, charset_)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> IniText::Value(std::string_view section, std::string_view key) const {
  const auto header = FindSection(section);
  if (!header) return std::nullopt;
  const auto at = FindKey(*header, key);
  if (!at) return std::nullopt;
  return CleanValue(ParseKeyLine(lines_[*at], charset_)->value, charset_);
}

std::vector<std::string> IniText::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  const auto header = FindSection(section);
  if (!header) return keys;
  const std::size_t end = SectionEnd(*header);
  for (std::size_t i = *header + 1; i < end; ++i) {
    const auto line = ParseKeyLine(lines_[i], charset_);
    if (line) keys.emplace_back(line->key);
  }
  return keys;
}

bool IniText::SetValue(std::string_view section, std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  // These refusals keep a written name from reading back as something else: a ']' would end the
  // header early, and an '=' would split the key.
  if (section.empty() || HasLineBreak(section) ||
      FindChar(section, ']', charset_) != std::string_view::npos) {
    return false;
  }
  if (key.empty() || HasLineBreak(key) || key.front() == '[' ||
      FindChar(key, '=', charset_) != std::string_view::npos) {
    return false;
  }
  const auto header = FindSection(section);
  if (!header) {
    // A missing section is appended, with its key, at the end of the text.
    lines_.push_back("[" + std::string(section) + "]");
    lines_.push_back(std::string(key) + "=" + OneLine(value));
    return true;
  }
  if (const auto at = FindKey(*header, key)) {
    // The key keeps its spelling in the file, so a write in another letter case does not rename
    // it.
    const std::string fileKey(ParseKeyLine(lines_[*at], charset_)->key);
    lines_[*at] = fileKey + "=" + OneLine(value);
    return true;
  }
  // After the section's last non-empty line, so the blank line before the next section stays.
  std::size_t insert = SectionEnd(*header);
  while (insert > *header + 1 && Trim(lines_[insert - 1]).empty()) --insert;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert),
                std::string(key) + "=" + OneLine(value));
  return true;
}

std::string IniText::Content() const {
  std::string out;
  for (const std::string& line : lines_) {
    out += line;
    out += newline_;
  }
  return out;
}

IniLine ReadIniLine(std::string_view line, IniCharset charset) {
  IniLine out;
  // A line of only spaces and tabs keeps the default kind Blank.
  if (Trim(line).empty()) return out;
  if (IsCommentLine(line, charset)) {
    out.kind = IniLine::Kind::Comment;
  } else if (std::optional<std::string_view> section = SectionName(line, charset)) {
    out.kind = IniLine::Kind::Section;
    out.name = *section;
  } else if (std::optional<KeyLine> key = ParseKeyLine(line, charset)) {
    out.kind = IniLine::Kind::Key;
    out.name = key->key;
    out.value = CleanValue(key->value, charset);
  } else {
    out.kind = IniLine::Kind::Other;
  }
  return out;
}

IniText ReadIniFile(const std::string& nativePath, IniCharset charset) {
  const auto content = ReadWholeFile(nativePath);
  return IniText(content ? std::string_view(*content) : std::string_view(), charset);
}

std::string ReadIniString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view defaultValue) {
  const IniText ini = ReadIniFile(path, IniCharset::Gbk);
  if (auto value = ini.Value(section, key)) return *std::move(value);
  while (!defaultValue.empty() && defaultValue.back() == ' ') defaultValue.remove_suffix(1);
  // Only spaces are dropped from the default: "x \t" stays whole.
  return std::string(defaultValue);
}

bool WriteIniString(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value) {
  std::lock_guard<std::mutex> lock(WriteMutex());
  bool missing = false;
  // missing tells an absent file from one that could not be read; only an absent file starts from
  // an empty text.
  const auto content = ReadWholeFile(path, &missing);
  if (!content && !missing) return false;  // never replace a file we could not read
  IniText ini(content ? std::string_view(*content) : std::string_view(), IniCharset::Gbk);
  // The file is written only when SetValue accepted the names. The lock is held from the read to
  // the write, so two writers in this process cannot lose each other's change.
  return ini.SetValue(section, key, value) && WriteWholeFile(path, ini.Content());
}

}  // namespace brisklet::platform
