#pragma once
// The control record: what a job keeps of how far it is, in the user's private state folder,
// so that a later run of the same address into the same folder can continue where it stopped
// (after a stop, a crash, a kill or a lost power) instead of starting again. The record names
// the job's temporary file in the save folder by name, device and inode: a file found there is
// the job's only while it is still that file.
//
// The record is a small text ended by a checksum line, so a reader takes one whole record or
// rejects it: a cut or damaged record is never trusted. The file holds four slots of
// kRecordSlotBytes, each written in place: regular saves alternate between slots 0 and 1,
// durable saves between slots 2 and 3 (then synced), and a reader takes the whole record with
// the highest sequence number. So a save that is cut (a lost power in the middle of a write)
// leaves the slot it did not touch, and a durable record is never overwritten by a save that is
// not synced. (Replacing a file by renaming a new one over it, the usual way, costs about
// 0.4 ms per save on ext4, which writes the new file's data out at such a rename: at a save per
// 128 KiB that would slow a fast download down several times.) No slot whole: the job starts
// afresh. Each piece says how far its bytes
// are written ("done": the kernel has them, which a killed process does not lose) and how far
// they were last made durable with fsync ("durable": what survives a lost power). The boot id
// tells the two cases apart: after a reboot only the durable offsets are trusted.
//
// Format, one field per line, ASCII, every number decimal:
//   brisklet-control 2
//   seq <save number, rising>
//   engine <0|1>
//   url <address, GBK bytes>
//   folder <save folder, the file system's bytes>
//   data <tag of the temporary file> <its device> <its inode>
//   size <file size>
//   validator <ETag or Last-Modified; may be empty>
//   boot <boot id>
//   joined <bytes> <durable bytes>           (engine 0: bytes already joined into the file)
//   segment <bytes>                          (engine 0: the plan's segment size; else 0)
//   piece <id> <start> <end> <done> <durable>  (one line per piece, any number)
//   sum <MD5 of every byte above, lower-case hexadecimal>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/engine.h"
#include "platform/fs/file.h"

namespace brisklet::download {

inline constexpr int kControlRecordVersion = 2;
// The most pieces a record may list: a genuine job tracks one per connection and a few more.
inline constexpr std::size_t kMaxRecordPieces = 4096;
inline constexpr std::int64_t kRecordSlotBytes = 1 << 20;  // a record longer than this is not saved

struct RecordPiece {
  std::int64_t id = 0;       // the engine's name for the piece (engine 0: its part number)
  std::int64_t start = 0;    // its first byte in the file
  std::int64_t end = 0;      // one past its last byte (end ≥ start)
  std::int64_t done = 0;     // bytes from start that are written, 0 ≤ done ≤ end - start
  std::int64_t durable = 0;  // bytes from start last made durable with fsync, ≤ done
  bool operator==(const RecordPiece&) const = default;
};

struct ControlRecord {
  std::uint64_t seq = 0;  // rises with every save: the newest whole slot wins
  Engine engine = Engine::PartFiles;
  std::string url;                              // GBK, as the job got it
  std::string saveFolder;                       // the file system's bytes, ends in "/"
  std::string dataTag;                          // the temporary file is ".brisklet-<tag>.part"
  std::uint64_t dataDevice = 0, dataInode = 0;  // which file that was
  std::int64_t fileSize = 0;
  std::string validator;
  std::string bootId;
  std::int64_t joined = 0;  // engine 0: the joined file holds the first `joined` bytes
  std::int64_t joinedDurable = 0;
  std::int64_t segmentSize = 0;  // engine 0: the plan's segment size, so a run with another
                                 // thread count still continues the same segments
  std::vector<RecordPiece> pieces;
  bool operator==(const ControlRecord&) const = default;
};

std::string EncodeControlRecord(const ControlRecord& record);
// nullopt for anything but a whole record of this version with a matching checksum and sane
// numbers (pieces inside the file, done within the piece, durable within done, at most
// kMaxRecordPieces of them, engine 0's segments no smaller than its plan makes them), so
// continuing from any record costs time in proportion to the file's plan, never more.
std::optional<ControlRecord> DecodeControlRecord(std::string_view text);

// This boot of the machine (/proc/sys/kernel/random/boot_id); empty when unknown, which
// counts as another boot.
std::string CurrentBootId();

// What a new run may take as on disk: within the same boot every written byte; after a reboot
// (or with an unknown boot id) only what was made durable.
ControlRecord TrustedRecord(ControlRecord record, const std::string& bootId);

// True when the record describes this download: same engine, address, size and validator. A
// record without a validator matches only a server that still gives none.
bool RecordMatches(const ControlRecord& record, Engine engine, const std::string& url,
                   std::int64_t fileSize, const std::string& validator);

// The name a job's state gets in its save folder: the same for every run of one engine, one
// address and one folder, so the next run finds what a stopped or killed run left.
std::string ResumeKey(Engine engine, const std::string& url, const std::string& saveFolder);

// The newest whole record in `file` (read whole, at most its four slots), nullopt when there is
// none.
std::optional<ControlRecord> LoadControlRecord(platform::fs::File& file);
// Writes the record into its slot of `file` (by its seq: 0/1, or 2/3 when `durable`, which
// also flushes it, and the folder holding `path`, to disk).
[[nodiscard]] bool SaveControlRecord(platform::fs::File& file, const std::string& path,
                                     const ControlRecord& record, bool durable);

}  // namespace brisklet::download
