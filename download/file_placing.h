#pragma once
// Where a job's files go: its folders, the hidden temporary name it writes under, and the move
// of the finished file to its name, never over another file.
#include <string>

namespace brisklet::download {

// Appends "/" when the path does not end in one and creates the folder with every missing
// parent; true when it exists afterwards.
bool EnsureFolder(std::string& folder);

// A short tag no other job of this machine uses at the same time (process id, a counter and
// the clock), for a job's part folder and temporary file.
std::string UniqueTag();

// The temporary file a job writes in `folder` (ends in "/") until the file is whole: a
// hidden name that holds nothing of the file's own name, so it is never mistaken for the
// download and never too long for the folder.
std::string TemporaryPath(const std::string& folder, const std::string& tag);

// Where a finished file went: the final path, or the errno when it went nowhere.
struct Placed {
  std::string path;
  int error = 0;
};

// The path of the file `name` in `folder`: both the file system's bytes (the job's name is UTF-8
// from its decoding on: download/file_name.h), joined as they are.
std::string PathInFolder(const std::string& folder, const std::string& name);

// Moves the job's finished temporary file to `folder` + `name`, or, when that name is taken,
// to the first free NumberedName (download/file_name.h): a download never replaces a file. Each try
// is one atomic rename that fails on a taken name, so a file that appears meanwhile is never lost
// either.
[[nodiscard]] Placed PlaceFinishedFile(const std::string& temp, const std::string& folder,
                                       const std::string& name);

}  // namespace brisklet::download
