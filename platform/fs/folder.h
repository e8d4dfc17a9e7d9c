#pragma once
// Folders for the download engines; paths are the file system's bytes.
#include <string>
#include <vector>

namespace brisklet::platform::fs {

// Creates the folder and every missing parent; true when the folder exists afterwards.
[[nodiscard]] bool CreateFolders(const std::string& path);

// Removes the folder `path` with everything in it, but only when it lies strictly inside
// `root` (both resolved through symbolic links first). Links inside the tree are removed, never
// followed, and the walk does not cross into other mounted filesystems. False when the path is
// outside the root, is the root itself, or could not be removed entirely; true also when the
// path does not exist.
bool RemoveTreeInside(const std::string& root, const std::string& path);

// The names in the folder (without "." and ".."), in no particular order; empty when it cannot
// be read.
std::vector<std::string> FolderNames(const std::string& path);

}  // namespace brisklet::platform::fs
