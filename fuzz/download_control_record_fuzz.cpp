// The control record's reader on arbitrary text. The input is read as it is, and again with
// a checksum line made for it (random bytes never match a checksum: this reaches the checks of
// the fields and numbers). A record that decodes is sane, encodes back to itself, and plans a
// continued run no larger than its file's plan.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/control_record.h"
#include "download/resume_plan.h"
#include "download/segment_plan.h"
#include "platform/md5.h"

using namespace brisklet::download;

namespace {

void Check(const ControlRecord& r) {
  if (r.pieces.size() > kMaxRecordPieces || r.joined > r.fileSize) std::abort();
  if (r.engine == Engine::PartFiles &&
      (r.segmentSize < kMinSegmentSize ||
       r.fileSize / (r.segmentSize + 1) > std::int64_t{kMaxRecordPieces}))
    std::abort();
  for (const RecordPiece& p : r.pieces)
    if (p.start > p.end || p.end > r.fileSize || p.done > p.end - p.start) std::abort();
  if (DecodeControlRecord(EncodeControlRecord(r)) != r) std::abort();
  std::vector<KeptRange> kept;
  for (const RecordPiece& p : r.pieces) kept.push_back({p.start, p.done, p.id});
  kept = Disjoint(std::move(kept), r.joined, r.fileSize);
  // Engine 1 plans in blocks of 1 MiB: a huge size alone makes a huge plan, so only what a
  // fuzzer's input can reach quickly is planned.
  const std::int64_t unit = r.engine == Engine::PartFiles ? r.segmentSize + 1 : 1048576;
  if (r.fileSize / unit > 1 << 16) return;
  const ResumePlan plan = PlanResume(kept, r.joined, r.fileSize, unit);
  if (plan.pieces.size() > 2 * kept.size() + static_cast<std::size_t>(r.fileSize / unit) + 2)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (std::optional<ControlRecord> r = DecodeControlRecord(text)) Check(*r);
  std::string body = text.substr(0, text.rfind("sum "));
  if (!body.empty() && body.back() != '\n') body += '\n';
  body += "sum " + brisklet::platform::Md5Hex(body) + "\n";
  if (std::optional<ControlRecord> r = DecodeControlRecord(body)) Check(*r);
  return 0;
}
