#pragma once
// The history of the jobs in an SQLite database: one row per job with what the downloads list
// shows and the settings that run it again. Only this class (history.cpp) talks to SQLite; the
// manager calls it from its own thread only (docs/manager.md).
//
// Every failure is a value: Open gives a problem text when the database is damaged, locked by
// another program, made by a newer version, or cannot be made or written; a failing write
// gives one too. The caller then goes on without history. The database file is never removed,
// renamed or rewritten to mend it.
#include <memory>
#include <string>
#include <vector>

#include "manager/job_info.h"

namespace brisklet::manager {

// $XDG_DATA_HOME/brisklet/downloads.db (default ~/.local/share/brisklet/downloads.db).
std::string DefaultHistoryPath();

class History {
 public:
  // Opens (or makes) the database at `path`: its folder is made 0700 and checked to be the
  // user's alone, the file is made 0600, the journal is a write-ahead log, and the schema is
  // brought to the current version by the migration steps. Null with `problem` set when the
  // database cannot be used.
  static std::unique_ptr<History> Open(const std::string& path, std::string& problem);
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Every job kept, in the order they were added. False with `problem` set on failure.
  [[nodiscard]] bool Load(std::vector<JobInfo>& jobs, std::string& problem);
  // Writes these rows (insert or replace) and removes the rows of `erased`, in one transaction.
  [[nodiscard]] bool Write(const std::vector<JobInfo>& rows, const std::vector<std::string>& erased,
                           std::string& problem);

  // The schema version this program writes (PRAGMA user_version).
  static int SchemaVersion();

 private:
  struct Impl;
  explicit History(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brisklet::manager
