/*
 * Stores each download job as one row of an SQLite table and turns rows back into JobInfo values.
 * Open checks the path and the file's ownership, opens the database, refuses newer or damaged
 * ones, switches to write-ahead logging and then runs the migration steps from the stored
 * user_version up to SchemaVersion; a History object exists only when all of this passed. Load and
 * Write then share the column list kColumns, whose order fixes the column numbers of both the
 * SELECT reads and the upsert binds. Impl owns the connection and turns result codes into the
 * one-line problem texts that each failure returns.
 */
#include "manager/history.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "platform/paths.h"

namespace brisklet::manager {
namespace {

// The schema, step by step: step i brings a database of user_version i to i + 1. A step once
// released never changes; a change of the schema is a new step at the end.
constexpr std::array<const char*, 2> kMigrations = {
    R"sql(
CREATE TABLE jobs(
  gid TEXT PRIMARY KEY NOT NULL,
  url TEXT NOT NULL,
  engine INTEGER NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  save_folder TEXT NOT NULL DEFAULT '',
  final_path TEXT NOT NULL DEFAULT '',
  size INTEGER NOT NULL DEFAULT -1,
  done INTEGER NOT NULL DEFAULT 0,
  state TEXT NOT NULL,
  error TEXT NOT NULL DEFAULT '',
  added INTEGER NOT NULL DEFAULT 0,
  finished INTEGER NOT NULL DEFAULT 0,
  cache_folder TEXT NOT NULL DEFAULT '',
  state_folder TEXT NOT NULL DEFAULT '',
  threads INTEGER NOT NULL DEFAULT 32,
  segment_attempts INTEGER NOT NULL DEFAULT 500,
  block_attempts INTEGER NOT NULL DEFAULT 20,
  retry_pause_ms INTEGER NOT NULL DEFAULT 100,
  name_from_server INTEGER NOT NULL DEFAULT 0,
  file_name TEXT NOT NULL DEFAULT '',
  headers TEXT NOT NULL DEFAULT '',
  proxy TEXT NOT NULL DEFAULT '',
  no_proxy INTEGER NOT NULL DEFAULT 0,
  timeout_ms INTEGER NOT NULL DEFAULT 0,
  checksum_algorithm TEXT NOT NULL DEFAULT '',
  checksum_hex TEXT NOT NULL DEFAULT ''
);
)sql",
    // 2: the job's speed limit.
    "ALTER TABLE jobs ADD COLUMN max_bytes_per_second INTEGER NOT NULL DEFAULT 0;",
};

// The order is binding: Load reads column i by index and Write binds parameter i + 1, so a new
// column is appended here, in a migration step, and in both of those lists.
constexpr const char* kColumns =
    "gid, url, engine, name, save_folder, final_path, size, done, state, error, added, "
    "finished, cache_folder, state_folder, threads, segment_attempts, block_attempts, "
    "retry_pause_ms, name_from_server, file_name, headers, proxy, no_proxy, timeout_ms, "
    "checksum_algorithm, checksum_hex, max_bytes_per_second";
// Must equal the number of names in kColumns; Write makes this many placeholders.
constexpr int kColumnCount = 27;

// Header lines as "name\nvalue\n" pairs: a valid name or value holds no line break.
std::string EncodeHeaders(const std::vector<platform::http::Header>& headers) {
  std::string out;
  for (const auto& h : headers) out += h.name + "\n" + h.value + "\n";
  return out;
}

std::vector<platform::http::Header> DecodeHeaders(const std::string& text) {
  std::vector<platform::http::Header> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nameEnd = text.find('\n', at);
    // A trailing name without its value line is dropped, as is anything after the last complete
    // pair.
    if (nameEnd == std::string::npos) break;
    const std::size_t valueEnd = text.find('\n', nameEnd + 1);
    if (valueEnd == std::string::npos) break;
    out.push_back(
        {text.substr(at, nameEnd - at), text.substr(nameEnd + 1, valueEnd - nameEnd - 1)});
    at = valueEnd + 1;
  }
  return out;
}

}  // namespace

std::string DefaultHistoryPath() {
  const char* data = ::getenv("XDG_DATA_HOME");
  std::string folder =
      data && data[0] == '/' ? std::string(data) : platform::HomeFolderNative() + "/.local/share";
  // Ensures exactly one separator before the subfolder even when the variable ends without a
  // slash.
  if (folder.back() != '/') folder += '/';
  return folder + "brisklet/downloads.db";
}

// Owns the connection; the destructor closes it on every early return of Open, which drops the
// Impl while the database is still open.
struct History::Impl {
  sqlite3* db = nullptr;
  std::string path;

  ~Impl() {
    if (db) sqlite3_close_v2(db);
  }

  // One line for the person: what is wrong with the database and what the program does.
  std::string Problem(int code, const std::string& doing) const {
    std::string what;
    // Masking with 0xff reduces an extended result code, enabled in Open, to its primary code, so
    // for example SQLITE_BUSY_SNAPSHOT is worded as locked.
    switch (code & 0xff) {
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
        what = "is locked by another program";
        break;
      case SQLITE_NOTADB:
      case SQLITE_CORRUPT:
        what = "is damaged";
        break;
      case SQLITE_READONLY:
      case SQLITE_CANTOPEN:
      case SQLITE_PERM:
      case SQLITE_IOERR:
      case SQLITE_FULL:
        what = "cannot be written";
        break;
      default:
        what = "cannot be used";
    }
    // The connection's own message is more precise, but it belongs to this code only when it is
    // the last error the connection recorded; otherwise SQLite's generic text for the code is
    // used.
    const char* detail =
        db && sqlite3_errcode(db) == code ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    return "the download history " + path + " " + what + " (" + doing + ": " + detail +
           "); downloads go on without history";
  }

  // Runs one or more statements and ignores any rows; the migrations rely on this to run BEGIN,
  // the step, the version bump and COMMIT in one call.
  int Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

  // The first column of the first row of `sql` as text; the result code in `code`.
  std::string Single(const char* sql, int& code) {
    sqlite3_stmt* st = nullptr;
    code = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    std::string out;
    if (code == SQLITE_OK) {
      code = sqlite3_step(st);
      if (code == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(st, 0);
        if (text) out = reinterpret_cast<const char*>(text);
        // A row is success, and no row at all (DONE) is success with an empty text.
        code = SQLITE_OK;
      } else if (code == SQLITE_DONE) {
        code = SQLITE_OK;
      }
    }
    // Finalizing a null statement does nothing, so this runs even when prepare failed.
    sqlite3_finalize(st);
    return out;
  }
};

History::History(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
History::~History() = default;

// One version per migration step, so appending a step raises it.
int History::SchemaVersion() { return static_cast<int>(kMigrations.size()); }

std::unique_ptr<History> History::Open(const std::string& path, std::string& problem) {
  problem.clear();
  const std::string tail = "; downloads go on without history";
  const std::size_t slash = path.rfind('/');
  // A relative path is refused; the slash found here also makes the folder below end with one.
  if (path.empty() || path[0] != '/' || slash == std::string::npos) {
    problem = "the download history " + path + " is no absolute path" + tail;
    return nullptr;
  }
  const std::string folder = path.substr(0, slash + 1);
  if (!platform::EnsurePrivateFolder(folder)) {
    problem = "the download history's folder " + folder +
              " cannot be made or is not the user's alone" + tail;
    return nullptr;
  }
  // Made here, 0600, before SQLite sees it (SQLite would make it by the umask; its journal
  // files take the database's mode). An existing one must be the user's own regular file.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  // O_NOFOLLOW makes open fail on a symbolic link as the last component, which lands here.
  if (fd < 0) {
    problem =
        "the download history " + path + " cannot be written (" + ::strerror(errno) + ")" + tail;
    return nullptr;
  }
  struct stat st {};
  // A single link rules out a hard link shared with another name.
  bool own =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
  // Group and other permission bits are cleared, and a failing chmod counts as not the user's own.
  if (own && (st.st_mode & 077) != 0) own = ::fchmod(fd, 0600) == 0;
  ::close(fd);
  if (!own) {
    problem = "the download history " + path + " is not a file of the user's own" + tail;
    return nullptr;
  }

  auto impl = std::make_unique<Impl>();
  impl->path = path;
  // No SQLITE_OPEN_CREATE: the file made above is the one opened, and NOFOLLOW again refuses a
  // link.
  int code = sqlite3_open_v2(path.c_str(), &impl->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
  if (code != SQLITE_OK) {
    problem = impl->Problem(code, "opening");
    return nullptr;
  }
  // From here on calls return extended codes, which Problem masks for its wording.
  sqlite3_extended_result_codes(impl->db, 1);
  // Another program of ours (the tray and a terminal download) may be writing: wait a little.
  sqlite3_busy_timeout(impl->db, 2000);
  // SQLite opens a file it can only read in read-only mode even when READWRITE was asked, so this
  // is checked now instead of failing at the first write.
  if (sqlite3_db_readonly(impl->db, "main") == 1) {
    problem = impl->Problem(SQLITE_READONLY, "opening");
    return nullptr;
  }
  // The version and the check first: a database of a newer program, or a damaged one, is not
  // changed (choosing the journal writes to the file).
  const int version = std::atoi(impl->Single("PRAGMA user_version", code).c_str());
  if (code != SQLITE_OK) {
    problem = impl->Problem(code, "reading its version");
    return nullptr;
  }
  // Example: SchemaVersion is 2; a file at version 3 is refused, one at 1 runs only the second
  // step.
  if (version > SchemaVersion()) {
    problem =
        "the download history " + path + " was written by a newer version of the program" + tail;
    return nullptr;
  }
  const std::string check = impl->Single("PRAGMA quick_check", code);
  // quick_check answers ok as its first row when nothing is wrong; any other answer is reported as
  // damage.
  if (code != SQLITE_OK || check != "ok") {
    problem = impl->Problem(code != SQLITE_OK ? code : SQLITE_CORRUPT, "checking it");
    return nullptr;
  }
  const std::string mode = impl->Single("PRAGMA journal_mode=WAL", code);
  if (code != SQLITE_OK) {
    problem = impl->Problem(code, "choosing the write-ahead log");
    return nullptr;
  }
  if (mode != "wal") {
    problem = impl->Problem(SQLITE_CANTOPEN, "choosing the write-ahead log");
    return nullptr;
  }
  // In WAL mode a commit is durable at the next checkpoint; a lost power loses at most the
  // last few seconds of history, never its consistency.
  if ((code = impl->Exec("PRAGMA synchronous=NORMAL")) != SQLITE_OK) {
    problem = impl->Problem(code, "setting it up");
    return nullptr;
  }
  // Each step runs in its own IMMEDIATE transaction together with its version bump, so an
  // interrupted upgrade leaves the file at a whole step. Example: version 1 runs only the ALTER
  // and sets user_version to 2.
  for (int step = version; step < SchemaVersion(); ++step) {
    const std::string sql = std::string("BEGIN IMMEDIATE;") + kMigrations[step] +
                            "PRAGMA user_version=" + std::to_string(step + 1) + ";COMMIT;";
    if ((code = impl->Exec(sql.c_str())) != SQLITE_OK) {
      problem = impl->Problem(code, "bringing it to version " + std::to_string(step + 1));
      // Exec stops at the first failing statement, which can leave the transaction open; the
      // rollback ends it.
      impl->Exec("ROLLBACK");
      return nullptr;
    }
  }
  // new rather than make_unique because the constructor is private.
  return std::unique_ptr<History>(new History(std::move(impl)));
}

namespace {

std::string ColumnText(sqlite3_stmt* st, int column) {
  // Read as bytes with their count, so the text comes back unchanged, embedded zero bytes
  // included; a NULL column gives an empty string.
  const void* blob = sqlite3_column_blob(st, column);
  const int n = sqlite3_column_bytes(st, column);
  return blob ? std::string(static_cast<const char*>(blob), n) : std::string();
}

// Texts are bound as they are (GBK addresses, UTF-8 names, the file system's bytes of paths):
// SQLite keeps a text's bytes whatever they are.
void BindText(sqlite3_stmt* st, int column, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as EncodeHeaders' result may
  // be destroyed right after the bind.
  sqlite3_bind_text(st, column, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

bool History::Load(std::vector<JobInfo>& jobs, std::string& problem) {
  jobs.clear();
  const std::string sql = std::string("SELECT ") + kColumns + " FROM jobs ORDER BY rowid";
  sqlite3_stmt* st = nullptr;
  int code = sqlite3_prepare_v2(impl_->db, sql.c_str(), -1, &st, nullptr);
  // The loop ends on DONE after the last row, on a step error, or at once when prepare failed;
  // only DONE counts as success below.
  while (code == SQLITE_OK && (code = sqlite3_step(st)) == SQLITE_ROW) {
    // Reset to OK so that a skipped row does not end the loop at its condition.
    code = SQLITE_OK;
    JobInfo j;
    const std::optional<JobStatus> status = StatusFromName(ColumnText(st, 8));
    const int engine = sqlite3_column_int(st, 2);
    // Rows with an unknown state or engine number are skipped instead of failing the whole load.
    if (!status || (engine != 0 && engine != 1)) continue;  // not a row this program wrote
    j.id = ColumnText(st, 0);
    j.settings.url = ColumnText(st, 1);
    j.engine = static_cast<download::Engine>(engine);
    j.name = ColumnText(st, 3);
    j.settings.saveFolder = ColumnText(st, 4);
    j.path = ColumnText(st, 5);
    j.size = sqlite3_column_int64(st, 6);
    j.done = sqlite3_column_int64(st, 7);
    j.status = *status;
    j.error = ColumnText(st, 9);
    j.added = sqlite3_column_int64(st, 10);
    j.finished = sqlite3_column_int64(st, 11);
    j.settings.cacheFolder = ColumnText(st, 12);
    j.settings.stateFolder = ColumnText(st, 13);
    j.settings.threads = sqlite3_column_int(st, 14);
    j.settings.segmentAttempts = sqlite3_column_int(st, 15);
    j.settings.blockAttempts = sqlite3_column_int(st, 16);
    j.settings.retryPauseMs = sqlite3_column_int(st, 17);
    j.settings.nameFromServer = sqlite3_column_int(st, 18) != 0;
    j.settings.fileName = ColumnText(st, 19);
    j.settings.headers = DecodeHeaders(ColumnText(st, 20));
    j.settings.proxy = ColumnText(st, 21);
    j.settings.noProxy = sqlite3_column_int(st, 22) != 0;
    j.settings.timeoutMs = sqlite3_column_int(st, 23);
    j.settings.checksumAlgorithm = ColumnText(st, 24);
    j.settings.checksumHex = ColumnText(st, 25);
    j.settings.maxBytesPerSecond = sqlite3_column_int64(st, 26);
    jobs.push_back(std::move(j));
  }
  sqlite3_finalize(st);
  if (code != SQLITE_DONE) {
    problem = impl_->Problem(code, "reading it");
    // Rows read before the failure are dropped, so the caller gets all jobs or none.
    jobs.clear();
    return false;
  }
  return true;
}

bool History::Write(const std::vector<JobInfo>& rows, const std::vector<std::string>& erased,
                    std::string& problem) {
  // Nothing to write opens no transaction.
  if (rows.empty() && erased.empty()) return true;
  // IMMEDIATE takes the write lock at once, so a busy database is waited for (up to the busy
  // timeout) here instead of failing midway.
  int code = impl_->Exec("BEGIN IMMEDIATE");
  if (code != SQLITE_OK) {
    problem = impl_->Problem(code, "writing it");
    return false;
  }
  // An upsert rather than a replace keeps an existing row's rowid, so Load's ORDER BY rowid stays
  // the order in which jobs were first added.
  std::string upsert = std::string("INSERT INTO jobs(") + kColumns + ") VALUES(?";
  for (int i = 1; i < kColumnCount; ++i) upsert += ",?";
  upsert += ") ON CONFLICT(gid) DO UPDATE SET ";
  // Every column but the key takes the new row's value.
  std::string columns = kColumns;
  bool first = true;
  // Starts after the first name, gid, the conflict key, and walks the comma-space list to build
  // name=excluded.name for each other column.
  for (std::size_t at = columns.find(", ") + 2; at < columns.size();) {
    std::size_t end = columns.find(", ", at);
    if (end == std::string::npos) end = columns.size();
    const std::string name = columns.substr(at, end - at);
    upsert += (first ? "" : ", ") + name + "=excluded." + name;
    first = false;
    at = end + 2;
  }
  sqlite3_stmt* put = nullptr;
  sqlite3_stmt* del = nullptr;
  code = sqlite3_prepare_v2(impl_->db, upsert.c_str(), -1, &put, nullptr);
  if (code == SQLITE_OK)
    code = sqlite3_prepare_v2(impl_->db, "DELETE FROM jobs WHERE gid=?", -1, &del, nullptr);
  for (std::size_t i = 0; code == SQLITE_OK && i < rows.size(); ++i) {
    const JobInfo& j = rows[i];
    const download::JobSettings& s = j.settings;
    // Reset before each reuse; every parameter is bound again, so no value carries over from the
    // previous row.
    sqlite3_reset(put);
    BindText(put, 1, j.id);
    BindText(put, 2, s.url);
    sqlite3_bind_int(put, 3, static_cast<int>(j.engine));
    BindText(put, 4, j.name);
    BindText(put, 5, s.saveFolder);
    BindText(put, 6, j.path);
    sqlite3_bind_int64(put, 7, j.size);
    sqlite3_bind_int64(put, 8, j.done);
    // The status is stored by name, which Load turns back with StatusFromName.
    BindText(put, 9, std::string(StatusName(j.status)));
    BindText(put, 10, j.error);
    sqlite3_bind_int64(put, 11, j.added);
    sqlite3_bind_int64(put, 12, j.finished);
    BindText(put, 13, s.cacheFolder);
    BindText(put, 14, s.stateFolder);
    sqlite3_bind_int(put, 15, s.threads);
    sqlite3_bind_int(put, 16, s.segmentAttempts);
    sqlite3_bind_int(put, 17, s.blockAttempts);
    sqlite3_bind_int(put, 18, s.retryPauseMs);
    sqlite3_bind_int(put, 19, s.nameFromServer ? 1 : 0);
    BindText(put, 20, s.fileName);
    BindText(put, 21, EncodeHeaders(s.headers));
    BindText(put, 22, s.proxy);
    sqlite3_bind_int(put, 23, s.noProxy ? 1 : 0);
    sqlite3_bind_int(put, 24, s.timeoutMs);
    BindText(put, 25, s.checksumAlgorithm);
    BindText(put, 26, s.checksumHex);
    sqlite3_bind_int64(put, 27, s.maxBytesPerSecond);
    code = sqlite3_step(put);
    // DONE is the success of a statement without rows; turning it into OK lets the loop and the
    // deletions go on.
    if (code == SQLITE_DONE) code = SQLITE_OK;
  }
  for (std::size_t i = 0; code == SQLITE_OK && i < erased.size(); ++i) {
    sqlite3_reset(del);
    BindText(del, 1, erased[i]);
    code = sqlite3_step(del);
    if (code == SQLITE_DONE) code = SQLITE_OK;
  }
  sqlite3_finalize(put);
  sqlite3_finalize(del);
  // The statements are finalized before COMMIT so none is left pending.
  if (code == SQLITE_OK) code = impl_->Exec("COMMIT");
  if (code != SQLITE_OK) {
    problem = impl_->Problem(code, "writing it");
    // Any failure, a failed COMMIT included, rolls back, so rows and deletions land together or
    // not at all.
    impl_->Exec("ROLLBACK");
    return false;
  }
  return true;
}

}  // namespace brisklet::manager
