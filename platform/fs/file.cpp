/*
 * Wraps a POSIX file descriptor in a move-only File that closes it on destruction, and adds free
 * functions that rename, remove, size, truncate and sync by path. Opening goes through
 * OpenChecked, which refuses links, FIFOs, devices, other users' files and hard-linked files by
 * checking the descriptor it opened; CreateNew relies on O_EXCL and O_NOFOLLOW instead. Reads and
 * writes are positioned and loop until every byte has moved. appended_ marks where Append and
 * AppendFile write next, and ContinueAt sets it. Most failures store errno in error_ through Fail
 * and return false.
 */
#include "platform/fs/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

namespace brisklet::platform::fs {

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// The moved-from object gets -1, so its destructor closes nothing and the descriptor keeps exactly
// one owner.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_), appended_(other.appended_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Closes the descriptor this object already holds before taking over the other one; the self
    // check keeps a self-move from closing its own descriptor.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
    appended_ = other.appended_;
  }
  return *this;
}

namespace {

// Opens without following a link or waiting on a FIFO, then checks through the descriptor that
// it is a regular file of the user's own with one name: what is checked is what is used. The
// error in `error` when it fails (ELOOP for a link, EPERM for anything else that is not such a
// file). Truncating comes after the check, so a planted link never empties another file.
int OpenChecked(const std::string& path, int flags, int& error) {
  // O_NONBLOCK keeps open from blocking on a FIFO that has no writer; the 0644 mode only matters
  // when O_CREAT makes a new file.
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = errno;
    ::close(fd);
    return -1;
  }
  // st_nlink != 1 refuses a file that also has a name elsewhere, so writes cannot reach a file
  // known under another path.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
    error = EPERM;
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

File File::Create(const std::string& path) {
  int error = 0;
  File f(OpenChecked(path, O_RDWR | O_CREAT, error));
  f.error_ = error;
  // Empties the file only after the checks have passed. A file already at size 0 is left alone for
  // the ext4 reason SetSize gives. A failed truncate closes the file, so IsOpen is false and
  // LastError holds the errno.
  if (f.fd_ >= 0 && f.Size() != 0 && ::ftruncate(f.fd_, 0) != 0) {
    f.Fail();
    (void)f.Close();
  }
  return f;
}

File File::CreateNew(const std::string& path) {
  // Skips OpenChecked: O_CREAT with O_EXCL fails on any existing name, a link included, so the
  // file opened can only be one just made.
  File f(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (f.fd_ < 0) f.error_ = errno;
  return f;
}

File File::OpenOrCreate(const std::string& path) {
  int error = 0;
  File f(OpenChecked(path, O_RDWR | O_CREAT, error));
  f.error_ = error;
  return f;
}

File File::OpenExisting(const std::string& path) {
  int error = 0;
  File f(OpenChecked(path, O_RDWR, error));
  f.error_ = error;
  return f;
}

File File::OpenForReading(const std::string& path) {
  int error = 0;
  File f(OpenChecked(path, O_RDONLY, error));
  f.error_ = error;
  return f;
}

std::int64_t File::ModifiedTime() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  // Whole seconds only; the nanoseconds in st_mtim are dropped.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

File::Identity File::Id() const {
  struct stat st {};
  // An unopened file gives {0, 0}, which compares equal to any other unknown identity.
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool File::ReadAt(std::int64_t offset, void* data, std::size_t n) {
  if (fd_ < 0 || offset < 0) return false;
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = ::pread(fd_, p, n, offset);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Fail();
    // pread returning 0 means the file ended before n bytes were read; that is reported as EIO.
    if (r == 0) {
      error_ = EIO;
      return false;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
    offset += r;
  }
  return true;
}

bool File::ReadAll(std::string& into, std::size_t maxBytes) {
  const std::int64_t size = Size();
  if (size < 0) return false;
  // Checked before allocating, so an oversized file never takes memory: maxBytes 1024 against a
  // 2000-byte file gives EFBIG and leaves into untouched.
  if (static_cast<std::uint64_t>(size) > maxBytes) {
    error_ = EFBIG;
    return false;
  }
  into.assign(static_cast<std::size_t>(size), '\0');
  // The size is read once; if the file shrinks in the meantime, ReadAt meets the early end and
  // fails with EIO.
  return ReadAt(0, into.data(), into.size());
}

bool File::ContinueAt(std::int64_t size) {
  if (!SetSize(size)) return false;
  // Set only after the resize succeeded: ContinueAt(500) followed by Append of 10 bytes writes
  // bytes 500 to 509.
  appended_ = size;
  return true;
}

bool File::TryLock() {
  if (fd_ < 0) return false;
  // Retries only on EINTR; EWOULDBLOCK from a lock held elsewhere ends in Fail with that errno.
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return Fail();
  }
  return true;
}

bool File::IsAt(const std::string& path) const {
  struct stat open {
  }, named{};
  // lstat, not stat: a link now standing at path has its own inode and does not match.
  return fd_ >= 0 && ::fstat(fd_, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::int64_t File::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

bool File::Sync() {
  if (fd_ < 0) return false;
  return ::fdatasync(fd_) == 0 || Fail();
}

bool File::Fail() {
  error_ = errno;
  return false;
}

bool File::SetSize(std::int64_t size) {
  if (fd_ < 0 || size < 0) return false;
  // ext4 writes a file out at its close once it was cut to nothing (auto_da_alloc): a fresh
  // file "cut" to 0 would make the close of a finished download wait for all of its bytes to
  // reach the disk. A file that has the size already is left alone.
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && st.st_size == size) return true;
  return ::ftruncate(fd_, size) == 0 || Fail();
}

bool File::WriteAt(std::int64_t offset, const void* data, std::size_t n) {
  if (fd_ < 0 || offset < 0) return false;
  auto* p = static_cast<const char*>(data);
  while (n > 0) {
    // pwrite may write fewer bytes than asked for; pointer and offset advance by what was written
    // until all n bytes are out.
    ssize_t w = ::pwrite(fd_, p, n, offset);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail();
    }
    p += w;
    n -= static_cast<std::size_t>(w);
    offset += w;
  }
  return true;
}

bool File::Append(const void* data, std::size_t n) {
  // appended_ advances only after the whole write succeeded, so after a failure the next Append
  // starts again at the same offset.
  if (!WriteAt(appended_, data, n)) return false;
  appended_ += static_cast<std::int64_t>(n);
  return true;
}

bool File::AppendFile(const std::string& path, std::int64_t expectedSize) {
  if (fd_ < 0) return false;
  // The source is opened with the same checks as any File, and a failure's errno lands in this
  // object's error_.
  int in = OpenChecked(path, O_RDONLY, error_);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != expectedSize) {
    error_ = errno ? errno : EINVAL;
    ::close(in);
    return false;
  }
  loff_t inOff = 0;
  loff_t outOff = appended_;
  std::int64_t left = expectedSize;
  bool kernelCopy = true;
  std::vector<char> buffer;
  while (left > 0) {
    if (kernelCopy) {
      // copy_file_range advances inOff and outOff itself and may copy less than asked for; the
      // loop repeats until left reaches 0.
      ssize_t c = ::copy_file_range(in, &inOff, fd_, &outOff, static_cast<std::size_t>(left), 0);
      if (c > 0) {
        left -= c;
        continue;
      }
      if (c < 0 && errno == EINTR) continue;
      // Different filesystems, or a kernel or filesystem without the call: copy by hand.
      if (c < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
        kernelCopy = false;
        // On the switch to copying by hand, inOff and outOff carry over, so bytes the kernel
        // already copied are not copied again; the buffer is 1 MiB.
        buffer.resize(1 << 20);
        continue;
      }
      error_ = c < 0 ? errno : EIO;  // 0 bytes copied before the expected end: the part shrank
      ::close(in);
      return false;
    }
    // Reads at inOff with pread, so no shared file position is involved; each chunk is at most 1
    // MiB.
    ssize_t r = ::pread(in, buffer.data(), std::min<std::int64_t>(left, buffer.size()), inOff);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      error_ = r < 0 ? errno : EIO;
      ::close(in);
      return false;
    }
    if (!WriteAt(outOff, buffer.data(), static_cast<std::size_t>(r))) {
      ::close(in);
      return false;
    }
    inOff += r;
    outOff += r;
    left -= r;
  }
  ::close(in);
  // A failure returns before this line and leaves appended_ where it was, so a retry writes over
  // any partial copy.
  appended_ = outOff;
  return true;
}

bool File::Close() {
  if (fd_ < 0) return false;
  // fd_ is cleared before close, so even a failed close leaves the object closed and the
  // destructor never closes it again.
  int fd = std::exchange(fd_, -1);
  return ::close(fd) == 0 || Fail();
}

bool RenameFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  // EINVAL or ENOSYS means the kernel or file system lacks RENAME_NOREPLACE; any other errno,
  // EEXIST included, is returned unchanged.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The fallback claims `to` with O_EXCL, so an existing name fails here with EEXIST before rename
  // could replace it.
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  ::close(fd);
  if (std::rename(from.c_str(), to.c_str()) == 0) return 0;
  const int error = errno;
  ::unlink(to.c_str());
  return error;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

std::int64_t FileSize(const std::string& path) {
  struct stat st {};
  // lstat keeps a link from counting: a link to a regular file gives -1.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

bool TruncateFile(const std::string& path, std::int64_t size) {
  if (size < 0) return false;
  int error = 0;
  // Opens with the same checks as File, so a link, a FIFO or another user's file at path is
  // refused instead of truncated.
  const int fd = OpenChecked(path, O_WRONLY, error);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, size) == 0;
  ::close(fd);
  return ok;
}

bool SyncFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // A path without a slash means the current folder; "a/b" gives "a/", and "/x" gives "/".
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace brisklet::platform::fs
