#include "platform/autostart.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/native_path.h"
#include "platform/paths.h"
#include "platform/whole_file.h"

namespace brisklet::platform {
namespace {

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The Exec value for one program path: the path as one quoted argument (backslash before
// " ` $ \), then the string escape of desktop entries (a backslash doubled), then "%" doubled
// so it is not read as a field code. GLib looks for the program named first before it turns
// "%%" back into "%", so it would find no "/a%%b/brisklet" and refuse the entry: a path with a
// "%" is started through env, which GLib finds and which then receives the expanded path.
std::string ExecValue(std::string_view path) {
  std::string quoted = path.find('%') == std::string_view::npos ? "\"" : "env \"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value.push_back('\\');
    if (c == '%') value.push_back('%');
    value.push_back(c);
  }
  return value;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

struct Desired {
  std::string fileName;  // without ".desktop"
  std::string exec, title, comment, icon;
};

std::string NewEntry(const Desired& d) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         d.title +
         "\n"
         "Comment=" +
         d.comment +
         "\n"
         "Exec=" +
         d.exec + "\n" + (d.icon.empty() ? std::string() : "Icon=" + d.icon + "\n") +
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// Mends the lines of an existing entry in place; false when nothing needed mending, nullopt
// when the file holds no [Desktop Entry] group (it is then no entry of ours to keep).
std::optional<bool> MendEntry(std::vector<std::string>& lines, const Desired& d) {
  std::optional<std::size_t> header;
  for (std::size_t i = 0; i < lines.size() && !header; ++i)
    if (Trim(lines[i]) == "[Desktop Entry]") header = i;
  if (!header) return std::nullopt;
  const std::size_t begin = *header + 1;
  std::size_t end = begin;
  while (end < lines.size() && !Trim(lines[end]).starts_with('[')) ++end;

  // Keys without a locale only: "Name[de]=…" is the user's or a translator's.
  auto find = [&](std::string_view key) -> std::optional<std::size_t> {
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t eq = lines[i].find('=');
      if (eq != std::string::npos && Trim(std::string_view(lines[i]).substr(0, eq)) == key)
        return i;
    }
    return std::nullopt;
  };
  auto value = [&](std::size_t i) {
    return std::string(Trim(std::string_view(lines[i]).substr(lines[i].find('=') + 1)));
  };
  bool changed = false;
  auto put = [&](std::string_view key, const std::string& v) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), std::string(key) + "=" + v);
    ++end;
    changed = true;
  };

  if (auto exec = find("Exec")) {
    if (value(*exec) != d.exec) {
      lines[*exec] = "Exec=" + d.exec;
      changed = true;
    }
  } else {
    put("Exec", d.exec);
  }
  // Earlier versions named the entry after its file ("Name=AI").
  if (auto title = find("Name")) {
    if (value(*title) == d.fileName && d.title != d.fileName) {
      lines[*title] = "Name=" + d.title;
      changed = true;
    }
  } else {
    put("Name", d.title);
  }
  if (!find("Comment")) put("Comment", d.comment);
  // An entry of an earlier version gets the icon once it is rewritten anyway.
  if (changed && !d.icon.empty() && !find("Icon")) put("Icon", d.icon);
  return changed;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

}  // namespace

AutostartOutcome EnsureAutostartEntry(std::string_view name, std::string_view programPath,
                                      std::string_view title, std::string_view comment,
                                      std::string_view icon) {
  Desired d;
  d.icon = std::string(icon);
  d.fileName = NameInPath(name);
  const std::string nativeProgram(programPath);
  d.title = GbkToUtf8(title);
  d.comment = GbkToUtf8(comment);
  if (!IsPlainFileName(d.fileName) || HasLineBreak(d.fileName) || nativeProgram.empty() ||
      HasLineBreak(nativeProgram) || nativeProgram.find('\0') != std::string::npos ||
      HasLineBreak(d.title) || HasLineBreak(d.comment) || HasLineBreak(d.icon)) {
    return AutostartOutcome::Failed;
  }
  d.exec = ExecValue(nativeProgram);
  const std::string path = AutostartFolder() + d.fileName + ".desktop";

  bool missing = false;
  const std::optional<std::string> old = ReadWholeFile(path, &missing);
  if (!old) {
    // An entry that exists but cannot be read may hold the user's switch: leave it.
    if (!missing) return AutostartOutcome::Failed;
    return WriteWholeFile(path, NewEntry(d)) ? AutostartOutcome::Created : AutostartOutcome::Failed;
  }
  std::vector<std::string> lines = SplitLines(*old);
  const std::optional<bool> mended = MendEntry(lines, d);
  if (!mended) {
    return WriteWholeFile(path, NewEntry(d)) ? AutostartOutcome::Refreshed
                                             : AutostartOutcome::Failed;
  }
  if (!*mended) return AutostartOutcome::Kept;
  return WriteWholeFile(path, JoinLines(lines)) ? AutostartOutcome::Refreshed
                                                : AutostartOutcome::Failed;
}

}  // namespace brisklet::platform
