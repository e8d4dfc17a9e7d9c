/*
 * Prepares a job's folder, names its temporary file and moves the finished file to a free name.
 * UniqueTag gives the tag that TemporaryPath puts in the hidden part name. PlaceFinishedFile then
 * renames that part file to the wanted name, or to a numbered one when the name is taken.
 */
#include "download/file_placing.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "download/file_name.h"
#include "platform/fs/file.h"
#include "platform/fs/folder.h"

namespace brisklet::download {

bool EnsureFolder(std::string& folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return platform::fs::CreateFolders(folder);
}

std::string UniqueTag() {
  static std::atomic<unsigned> counter{0};
  auto clock =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  char tag[64];
  std::snprintf(tag, sizeof tag, "%x-%x-%llx", static_cast<unsigned>(::getpid()),
                counter.fetch_add(1) + 1, clock & 0xFFFFFFULL);
  return tag;
}

std::string TemporaryPath(const std::string& folder, const std::string& tag) {
  return folder + ".brisklet-" + tag + ".part";
}

std::string PathInFolder(const std::string& folder, const std::string& name) {
  return folder + name;
}

Placed PlaceFinishedFile(const std::string& temp, const std::string& folder,
                         const std::string& name) {
  // Beyond this many files of one name something else is wrong; the temporary file stays for
  // the caller to remove.
  constexpr int kMaxNumber = 9999;
  for (int n = 0; n <= kMaxNumber; ++n) {
    const std::string path = PathInFolder(folder, NumberedName(name, n));
    const int error = platform::fs::RenameNoReplace(temp, path);
    if (error == 0) return {path, 0};
    // Any failure other than a taken name ends the search at once with its errno.
    if (error != EEXIST) return {{}, error};
  }
  return {{}, EEXIST};
}

}  // namespace brisklet::download
