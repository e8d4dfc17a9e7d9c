#pragma once
// Files on disk for the download engines. Paths are the file system's bytes
// (platform/native_path.h).
//
// A File is one open descriptor owned by one object; it is closed when the object ends. Every
// operation reports failure through its result (and LastError, the errno of the last failure).
//
// Files are opened as folders others may write demand: a symbolic link is never followed, an
// open never waits (a FIFO or a device is refused, not read), and only a regular file of the
// user's own with one name (no hard link elsewhere) is used. Anything else fails with ELOOP
// (a link) or EPERM and is left as it is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brisklet::platform::fs {

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Creates the file, or empties an existing one of the user's own, for reading and writing.
  [[nodiscard]] static File Create(const std::string& path);
  // Creates the file for reading and writing; fails (EEXIST) when anything has the name.
  [[nodiscard]] static File CreateNew(const std::string& path);
  // Opens the file for reading and writing, keeping what it holds; creates it when missing.
  [[nodiscard]] static File OpenOrCreate(const std::string& path);
  // Opens an existing file of the user's own for reading and writing, keeping what it holds.
  [[nodiscard]] static File OpenExisting(const std::string& path);
  // Opens an existing file of the user's own for reading only.
  [[nodiscard]] static File OpenForReading(const std::string& path);

  bool IsOpen() const { return fd_ >= 0; }
  int LastError() const { return error_; }

  // Sets the length: a longer file reads as zeros past the old end and takes no disk blocks
  // where the filesystem supports holes.
  [[nodiscard]] bool SetSize(std::int64_t size);
  // Writes all n bytes at this offset (positioned write; any thread, no shared file position).
  [[nodiscard]] bool WriteAt(std::int64_t offset, const void* data, std::size_t n);
  // Writes all n bytes at the current end of what this object has appended.
  [[nodiscard]] bool Append(const void* data, std::size_t n);
  // Appends the whole file at `path`, which must be exactly expectedSize bytes long, with the
  // kernel's copy (copy_file_range), falling back to reads and writes where the kernel cannot.
  [[nodiscard]] bool AppendFile(const std::string& path, std::int64_t expectedSize);
  // Bytes appended so far.
  std::int64_t AppendedSize() const { return appended_; }
  // Keeps the first `size` bytes (cutting the file there) and appends after them from now on:
  // for a file a later run continues.
  [[nodiscard]] bool ContinueAt(std::int64_t size);
  [[nodiscard]] bool Close();

  // Takes an exclusive lock on the file (flock) without waiting: false when another open file
  // description holds it. The lock goes with the descriptor, so a crash or kill releases it.
  [[nodiscard]] bool TryLock();
  // True when `path` still names the file this object has open (same device and inode): a
  // lock taken on a file that was removed or replaced meanwhile guards nothing.
  bool IsAt(const std::string& path) const;
  // The file's length, or -1.
  std::int64_t Size() const;
  // Which file this is: device and inode. A file named in a record is the same file later only
  // when both match.
  struct Identity {
    std::uint64_t device = 0, inode = 0;
    bool operator==(const Identity&) const = default;
  };
  Identity Id() const;
  // When the file's data last changed, in seconds since the epoch; -1 when unknown.
  std::int64_t ModifiedTime() const;
  // Reads all n bytes at this offset; false at an early end of the file.
  [[nodiscard]] bool ReadAt(std::int64_t offset, void* data, std::size_t n);
  // The whole file when it holds at most maxBytes, from its start; EFBIG when it holds more.
  [[nodiscard]] bool ReadAll(std::string& into, std::size_t maxBytes);
  // Makes the file's data durable (fdatasync).
  [[nodiscard]] bool Sync();

 private:
  explicit File(int fd) : fd_(fd) {}
  bool Fail();

  int fd_ = -1;
  int error_ = 0;
  std::int64_t appended_ = 0;
};

// Renames, replacing an existing file at `to`.
[[nodiscard]] bool RenameFile(const std::string& from, const std::string& to);
// Renames, never replacing anything at `to`: 0 when done, else the errno (EEXIST when `to` is
// taken). One step of the kernel (renameat2 with RENAME_NOREPLACE); on a file system without
// it, `to` is first created exclusively and then replaced, which is as safe: only the empty
// file just made there can be replaced.
[[nodiscard]] int RenameNoReplace(const std::string& from, const std::string& to);
// Removes one file; true also when it did not exist.
bool RemoveFile(const std::string& path);
// The size of a regular file, or -1 when there is none at the path (a link is not followed).
std::int64_t FileSize(const std::string& path);
// Sets the length of the file at `path`; false when there is none, it is not a file File may
// open, or it cannot be changed.
[[nodiscard]] bool TruncateFile(const std::string& path, std::int64_t size);

// Makes the folder holding `path` durable (fsync of the folder): a new file's name survives a
// lost power.
[[nodiscard]] bool SyncFolderOf(const std::string& path);

}  // namespace brisklet::platform::fs
