// Requests' header look-up, body sources, and the ranged file reply.
#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>

#include "tests/support/test_server.h"

namespace brisklet::test {
namespace {

// ASCII case-insensitive comparison; strings of different length are never equal.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Accepts only a whole decimal number: "12" gives 12, while "", "12x", "-1" or a value over 64
// bits give nullopt.
std::optional<std::uint64_t> ParseNumber(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// splitmix64: each 8-byte word of the pattern is the mix of its index.
std::uint64_t PatternWord(std::uint64_t index) {
  std::uint64_t z = index + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

// kNone means serve the whole body with 200; kUnsatisfiable becomes 416 only when the options ask
// for it.
enum class RangeKind { kNone, kSatisfiable, kUnsatisfiable };

// One "bytes=a-b", "bytes=a-" or "bytes=-n". Anything else (several ranges, other units,
// bad syntax) is treated as no range, which a server may do.
RangeKind ParseRange(std::string_view header, std::uint64_t size, ByteRange& range) {
  header = Trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() || !EqualsIgnoringCase(header.substr(0, kUnit.size()), kUnit)) {
    return RangeKind::kNone;
  }
  header.remove_prefix(kUnit.size());
  if (header.find(',') != std::string_view::npos) return RangeKind::kNone;
  auto dash = header.find('-');
  if (dash == std::string_view::npos) return RangeKind::kNone;
  std::string_view from = Trim(header.substr(0, dash));
  std::string_view to = Trim(header.substr(dash + 1));
  if (from.empty()) {  // the last n bytes
    auto n = ParseNumber(to);
    if (!n) return RangeKind::kNone;
    // A suffix of zero bytes, or any suffix of an empty body, selects nothing.
    if (*n == 0 || size == 0) return RangeKind::kUnsatisfiable;
    // The min clamps a suffix longer than the body to the whole body.
    range = {size - std::min(*n, size), size - 1};
    return RangeKind::kSatisfiable;
  }
  auto first = ParseNumber(from);
  if (!first) return RangeKind::kNone;
  std::optional<std::uint64_t> last;
  if (!to.empty()) {
    last = ParseNumber(to);
    // A reversed range is treated as bad syntax, so it counts as no range rather than
    // unsatisfiable.
    if (!last || *last < *first) return RangeKind::kNone;
  }
  // A start at or past the end cannot be served; with an empty body every start-end range lands
  // here.
  if (*first >= size) return RangeKind::kUnsatisfiable;
  range = {*first, std::min(last.value_or(size - 1), size - 1)};
  return RangeKind::kSatisfiable;
}

// Offsets are shifted by first, so reading the slice at 0 reads the file at first; the slice keeps
// a capture of the file's reader.
BodySource Slice(const BodySource& file, std::uint64_t first, std::uint64_t length) {
  BodySource slice;
  slice.size = length;
  slice.at = [at = file.at, first](std::uint64_t offset, char* out, std::size_t n) {
    at(first + offset, out, n);
  };
  return slice;
}

}  // namespace

// The first matching header wins. A missing header gives an empty string, so HasHeader is needed
// to tell missing from empty.
std::string Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringCase(key, name)) return value;
  }
  return {};
}

bool Request::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return EqualsIgnoringCase(header.first, name); });
}

BodySource BodySource::Of(std::string content) {
  BodySource source;
  source.size = content.size();
  // The content is moved into the reader, so the source owns its bytes. Reads are not
  // bounds-checked: callers keep offset + n within size.
  source.at = [content = std::move(content)](std::uint64_t offset, char* out, std::size_t n) {
    std::memcpy(out, content.data() + offset, n);
  };
  return source;
}

char PatternByte(std::uint64_t offset) {
  // Byte offset % 8 of word offset / 8, lowest byte first; offset 10 is bits 16..23 of word 1.
  return static_cast<char>(PatternWord(offset / 8) >> (8 * (offset % 8)));
}

BodySource BodySource::Pattern(std::uint64_t size) {
  BodySource source;
  source.size = size;
  source.at = [](std::uint64_t offset, char* out, std::size_t n) {
    std::size_t done = 0;
    // Byte by byte until offset + done is a multiple of 8, so whole words can be copied next.
    while (done < n && (offset + done) % 8 != 0) {  // up to a word boundary
      out[done] = PatternByte(offset + done);
      ++done;
    }
    for (std::uint64_t index = (offset + done) / 8; done + 8 <= n; done += 8, ++index) {
      std::uint64_t word = PatternWord(index);
      // Swapping on big-endian hosts keeps the memory order lowest byte first, the same order
      // PatternByte uses.
      if constexpr (std::endian::native != std::endian::little) word = __builtin_bswap64(word);
      std::memcpy(out + done, &word, 8);  // byte b of the word is the word's b-th lowest byte
    }
    for (; done < n; ++done) out[done] = PatternByte(offset + done);
  };
  return source;
}

std::string PatternOf(std::uint64_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  // The pattern does not depend on the body size, so reading a seed + size body from offset seed
  // gives bytes seed..seed+size-1 of any pattern body; PatternOf(4, 8) is bytes 8 to 11.
  BodySource::Pattern(seed + size).at(seed, bytes.data(), bytes.size());
  return bytes;
}

Reply FileReply(const Request& request, const BodySource& file, const FileOptions& options) {
  Reply reply;
  reply.headers = options.headers;
  // Advertised only when Range headers are honoured.
  if (!options.ignoreRanges) reply.headers.emplace_back("Accept-Ranges", "bytes");
  if (!options.contentDisposition.empty()) {
    reply.headers.emplace_back("Content-Disposition", options.contentDisposition);
  }
  reply.contentLength = !options.omitContentLength;
  // Without a length the end of the body is the end of the connection.
  reply.close = options.omitContentLength;

  ByteRange range;
  RangeKind kind = RangeKind::kNone;
  // With ignoreRanges the Range header is never parsed, so the full body goes out with 200.
  if (!options.ignoreRanges && request.HasHeader("Range")) {
    kind = ParseRange(request.Header("Range"), file.size, range);
  }
  // Without rangeNotSatisfiable, an unsatisfiable range falls through to a full 200 reply.
  if (kind == RangeKind::kUnsatisfiable && options.rangeNotSatisfiable) {
    reply.status = 416;
    reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(file.size));
    // A 416 has an empty body of known length, so the length is sent and the connection kept even
    // when omitContentLength was set.
    reply.contentLength = true;
    reply.close = false;
    return reply;
  }
  if (kind == RangeKind::kSatisfiable) {
    reply.status = 206;
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                    std::to_string(range.last) + "/" +
                                                    std::to_string(file.size));
    // The end is inclusive: range 10..99 of a 100-byte file is 90 bytes, sent with "bytes
    // 10-99/100".
    reply.stream = Slice(file, range.first, range.last - range.first + 1);
    return reply;
  }
  reply.status = 200;
  reply.stream = file;
  return reply;
}

}  // namespace brisklet::test
