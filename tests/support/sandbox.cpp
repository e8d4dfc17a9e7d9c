/*
 * Builds a throwaway user home for a test. The constructor makes a unique temporary folder and
 * creates the XDG folders inside it. It points the environment at them through Set, which records
 * each old value, and writes user-dirs.dirs naming the desktop. The destructor restores the
 * variables in reverse order of setting and deletes the folder.
 */
#include "tests/support/sandbox.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/tls_identity.h"

namespace brisklet::test {
namespace fs = std::filesystem;

Sandbox::Sandbox() {
  std::string pattern = (fs::temp_directory_path() / "brisklet-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so pattern becomes the path of the created folder.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("sandbox: mkdtemp");
    std::abort();
  }
  root_ = pattern;
  for (const auto& dir : {ConfigHome(), CacheHome(), DataHome(), RuntimeDir(), Desktop()}) {
    fs::create_directories(dir);
  }
  // owner_all with replace leaves the runtime folder readable, writable and searchable by its
  // owner only.
  fs::permissions(RuntimeDir(), fs::perms::owner_all, fs::perm_options::replace);
  Set("HOME", Home());
  Set("XDG_CONFIG_HOME", ConfigHome());
  Set("XDG_CACHE_HOME", CacheHome());
  Set("XDG_DATA_HOME", DataHome());
  // StateHome is named in the environment but not created here.
  Set("XDG_STATE_HOME", StateHome());
  Set("XDG_RUNTIME_DIR", RuntimeDir());
  WriteFile(ConfigHome() / "user-dirs.dirs",
            "# written by the test sandbox\nXDG_DESKTOP_DIR=\"" + Desktop().string() + "\"\n");
}

Sandbox::~Sandbox() {
  // Restoring in reverse means a name set twice ends with the value it had before the first Set.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
  std::error_code ignored;
  // Errors are ignored so the destructor never throws while removing the folder.
  fs::remove_all(root_, ignored);
}

void Sandbox::Set(const char* name, const fs::path& value) {
  const char* old = std::getenv(name);
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  setenv(name, value.c_str(), 1);
}

void Sandbox::TrustTestServersInConfig(const std::string& more) const {
  WriteFile(ConfigHome() / "brisklet" / "brisklet.conf",
            "[network]\nca_file = " + TestCertificateFile() + "\n" + more);
}

std::string Sandbox::ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void Sandbox::WriteFile(const fs::path& path, const std::string& content) {
  // Parent folders are created first, so a path several levels down can be written in one call.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace brisklet::test
