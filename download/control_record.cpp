#include "download/control_record.h"

#include <charconv>

#include "download/segment_plan.h"
#include "platform/fs/file.h"
#include "platform/md5.h"
#include "platform/whole_file.h"

namespace brisklet::download {
namespace {

constexpr std::string_view kMagic = "brisklet-control";

// Splits off the next line (without its "\n"); false at the end or on a last line without one.
bool NextLine(std::string_view& text, std::string_view& line) {
  const std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return false;
  line = text.substr(0, nl);
  text.remove_prefix(nl + 1);
  return true;
}

// "key value" → value, when the line starts with key and a space.
bool Field(std::string_view line, std::string_view key, std::string_view& value) {
  if (line.size() < key.size() + 1 || line.substr(0, key.size()) != key || line[key.size()] != ' ')
    return false;
  value = line.substr(key.size() + 1);
  return true;
}

// Space-separated non-negative decimal numbers, exactly `count` of them.
bool Numbers(std::string_view text, std::int64_t* out, int count) {
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      if (text.empty() || text.front() != ' ') return false;
      text.remove_prefix(1);
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out[i]);
    if (error != std::errc() || end == text.data() || out[i] < 0) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  }
  return text.empty();
}

// A decimal number that fits 64 bits unsigned (a device or an inode).
bool Unsigned(std::string_view text, std::uint64_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool OneLine(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

// "<tag> <device> <inode>", the tag of hexadecimal digits (it is part of a file name).
bool DataField(std::string_view value, ControlRecord& r) {
  const std::size_t a = value.find(' ');
  const std::size_t b = a == std::string_view::npos ? a : value.find(' ', a + 1);
  if (b == std::string_view::npos) return false;
  const std::string_view tag = value.substr(0, a);
  if (tag.empty() || tag.size() > 64 ||
      tag.find_first_not_of("0123456789abcdef-") != std::string_view::npos)
    return false;
  r.dataTag = tag;
  return Unsigned(value.substr(a + 1, b - a - 1), r.dataDevice) &&
         Unsigned(value.substr(b + 1), r.dataInode);
}

bool Sane(const ControlRecord& r) {
  if (r.joinedDurable > r.joined || r.joined > r.fileSize) return false;
  if (r.pieces.size() > kMaxRecordPieces) return false;
  // Engine 0 cuts the gaps it continues at its segment size: a tiny one would make millions of
  // pieces. Its plan never makes segments smaller than this, nor more than a few thousand.
  if (r.engine == Engine::PartFiles &&
      (r.segmentSize < kMinSegmentSize ||
       r.segmentSize < r.fileSize / static_cast<std::int64_t>(kMaxRecordPieces)))
    return false;
  for (const RecordPiece& p : r.pieces) {
    if (p.start > p.end || p.end > r.fileSize || p.done > p.end - p.start || p.durable > p.done)
      return false;
  }
  return true;
}

}  // namespace

std::string EncodeControlRecord(const ControlRecord& r) {
  std::string text;
  text.reserve(256 + r.url.size() + r.pieces.size() * 48);
  text += std::string(kMagic) + " " + std::to_string(kControlRecordVersion) + "\n";
  text += "seq " + std::to_string(r.seq) + "\n";
  text += "engine " + std::to_string(static_cast<int>(r.engine)) + "\n";
  text += "url " + r.url + "\n";
  text += "folder " + r.saveFolder + "\n";
  text += "data " + r.dataTag + " " + std::to_string(r.dataDevice) + " " +
          std::to_string(r.dataInode) + "\n";
  text += "size " + std::to_string(r.fileSize) + "\n";
  text += "validator " + r.validator + "\n";
  text += "boot " + r.bootId + "\n";
  text += "joined " + std::to_string(r.joined) + " " + std::to_string(r.joinedDurable) + "\n";
  text += "segment " + std::to_string(r.segmentSize) + "\n";
  for (const RecordPiece& p : r.pieces) {
    text += "piece " + std::to_string(p.id) + " " + std::to_string(p.start) + " " +
            std::to_string(p.end) + " " + std::to_string(p.done) + " " + std::to_string(p.durable) +
            "\n";
  }
  text += "sum " + platform::Md5Hex(text) + "\n";
  return text;
}

std::optional<ControlRecord> DecodeControlRecord(std::string_view text) {
  // The checksum covers everything before its own line.
  const std::size_t sumAt = text.rfind("sum ");
  if (sumAt == std::string_view::npos || (sumAt > 0 && text[sumAt - 1] != '\n')) return {};
  std::string_view sumLine = text.substr(sumAt);
  if (sumLine.empty() || sumLine.back() != '\n') return {};
  sumLine.remove_suffix(1);
  std::string_view body = text.substr(0, sumAt);
  if (sumLine.substr(4) != platform::Md5Hex(body)) return {};

  ControlRecord r;
  std::string_view line, value;
  std::int64_t n[5];
  if (!NextLine(body, line) || !Field(line, kMagic, value) || !Numbers(value, n, 1) ||
      n[0] != kControlRecordVersion)
    return {};
  if (!NextLine(body, line) || !Field(line, "seq", value) || !Numbers(value, n, 1)) return {};
  r.seq = static_cast<std::uint64_t>(n[0]);
  if (!NextLine(body, line) || !Field(line, "engine", value) || !Numbers(value, n, 1) || n[0] > 1)
    return {};
  r.engine = static_cast<Engine>(n[0]);
  if (!NextLine(body, line) || !Field(line, "url", value)) return {};
  r.url = value;
  if (!NextLine(body, line) || !Field(line, "folder", value)) return {};
  r.saveFolder = value;
  if (!NextLine(body, line) || !Field(line, "data", value) || !DataField(value, r)) return {};
  if (!NextLine(body, line) || !Field(line, "size", value) || !Numbers(value, n, 1)) return {};
  r.fileSize = n[0];
  if (!NextLine(body, line) || !Field(line, "validator", value)) return {};
  r.validator = value;
  if (!NextLine(body, line) || !Field(line, "boot", value)) return {};
  r.bootId = value;
  if (!NextLine(body, line) || !Field(line, "joined", value) || !Numbers(value, n, 2)) return {};
  r.joined = n[0];
  r.joinedDurable = n[1];
  if (!NextLine(body, line) || !Field(line, "segment", value) || !Numbers(value, n, 1)) return {};
  r.segmentSize = n[0];
  while (NextLine(body, line)) {
    if (r.pieces.size() == kMaxRecordPieces) return {};
    if (!Field(line, "piece", value) || !Numbers(value, n, 5)) return {};
    r.pieces.push_back({n[0], n[1], n[2], n[3], n[4]});
  }
  if (!body.empty() || !Sane(r)) return {};
  return r;
}

std::string CurrentBootId() {
  std::optional<std::string> id = platform::ReadWholeFile("/proc/sys/kernel/random/boot_id");
  if (!id) return {};
  while (!id->empty() && (id->back() == '\n' || id->back() == ' ')) id->pop_back();
  return OneLine(*id) ? *id : std::string();
}

ControlRecord TrustedRecord(ControlRecord record, const std::string& bootId) {
  if (!bootId.empty() && record.bootId == bootId) return record;
  record.joined = record.joinedDurable;
  for (RecordPiece& p : record.pieces) p.done = p.durable;
  return record;
}

bool RecordMatches(const ControlRecord& record, Engine engine, const std::string& url,
                   std::int64_t fileSize, const std::string& validator) {
  return record.engine == engine && record.url == url && record.fileSize == fileSize &&
         record.validator == validator;
}

std::string ResumeKey(Engine engine, const std::string& url, const std::string& saveFolder) {
  // 16 hexadecimal digits: short enough for any folder, and a clash of two addresses only
  // costs a fresh start (the record names its address).
  std::string key =
      platform::Md5Hex(std::to_string(static_cast<int>(engine)) + "\n" + url + "\n" + saveFolder);
  return key.substr(0, 16);
}

std::optional<ControlRecord> LoadControlRecord(platform::fs::File& file) {
  std::string whole;
  if (!file.ReadAll(whole, static_cast<std::size_t>(4 * kRecordSlotBytes))) return {};
  std::optional<ControlRecord> newest;
  for (std::size_t at = 0; at < whole.size(); at += kRecordSlotBytes) {
    // A slot holds one record, then whatever a longer earlier one left: the record ends with
    // the line after its first "\nsum ".
    const std::string_view slot = std::string_view(whole).substr(at, kRecordSlotBytes);
    const std::size_t sum = slot.find("\nsum ");
    const std::size_t end = sum == std::string_view::npos ? sum : slot.find('\n', sum + 1);
    if (end == std::string_view::npos) continue;
    std::optional<ControlRecord> record = DecodeControlRecord(slot.substr(0, end + 1));
    if (record && (!newest || record->seq > newest->seq)) newest = std::move(record);
  }
  return newest;
}

bool SaveControlRecord(platform::fs::File& file, const std::string& path,
                       const ControlRecord& record, bool durable) {
  // An address, folder or validator that would break the line format is never written: that
  // job just cannot be resumed.
  if (!OneLine(record.url) || !OneLine(record.saveFolder) || !OneLine(record.validator) ||
      !OneLine(record.bootId))
    return false;
  const std::string text = EncodeControlRecord(record);
  if (static_cast<std::int64_t>(text.size()) > kRecordSlotBytes) return false;
  const std::int64_t slot = (durable ? 2 : 0) + static_cast<std::int64_t>(record.seq % 2);
  if (!file.IsOpen() || !file.WriteAt(slot * kRecordSlotBytes, text.data(), text.size()))
    return false;
  return !durable || (file.Sync() && platform::fs::SyncFolderOf(path));
}

}  // namespace brisklet::download
