#include "frontend/get_command.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/config.h"
#include "app/core/settings_file.h"
#include "download/job_state.h"
#include "download/make_job.h"
#include "download/thread_count.h"
#include "frontend/terminal_view.h"
#include "intake/share_link.h"
#include "platform/ascii.h"
#include "platform/codepage.h"
#include "platform/http/request_text.h"
#include "platform/paths.h"
#include "pool/worker_pool.h"

namespace brisklet::frontend {
namespace {

using download::kThreadCeiling;
using download::Outcome;
using download::UsableThreadCount;

const char kUsage[] =
    "usage: brisklet get [--engine 0|1] [--threads N] [-d DIR] [-o NAME] [-c] [-q] [-U UA]\n"
    "                    [-H 'NAME: VALUE']... [--referer URL] [--tries N] [--proxy URL]\n"
    "                    [--no-proxy] [--timeout S] [--limit-rate RATE] [--checksum=ALG=HEX]\n"
    "                    [--password PWD]\n"
    "                    [--] LINK\n"
    "\n"
    "Downloads the file behind LINK with the chosen engine, as its download window would.\n"
    "A Baidu, Lanzou or Tianyi share link is first resolved by its parse service:\n"
    "  --engine 0|1   0: segments joined from part files; 1: blocks written in place.\n"
    "                 Default: the engine of the settings file.\n"
    "  --threads N    connections at once (default: the settings file's count, else 32;\n"
    "                 0 or less means 32, more than 128 means 128)\n"
    "  -d, --dir DIR  save the file in DIR (made when missing) instead of the current folder;\n"
    "                 a name that is taken gets the first free \"name (1).ext\"\n"
    "  -o, --out NAME save the file as NAME (made safe as a server's name) in that folder\n"
    "  -c, --continue accepted: an interrupted download always continues where it stopped\n"
    "  -q, --quiet    nothing but errors\n"
    "  -U, --user-agent UA     send UA as the User-Agent\n"
    "  -H, --header 'NAME: VALUE'  send this header line too (repeatable; it replaces the\n"
    "                 engine's line of that name; no line breaks; not Range or If-Range)\n"
    "  --referer URL  send URL as the Referer\n"
    "  --tries N      give up a piece after N failed tries (default: 500 for engine 0, 20\n"
    "                 for engine 1)\n"
    "  --proxy URL    send every request through this proxy (\"http://host:port\")\n"
    "  --no-proxy     connect directly, whatever http_proxy and https_proxy say\n"
    "  --timeout S    give up a connect, or a reply silent for S seconds (default 60 and 30)\n"
    "  --limit-rate RATE  take at most RATE bytes a second, all connections together (a\n"
    "                 suffix k or m: KiB or MiB; no connection is then given up as slow)\n"
    "  --checksum=ALG=HEX  check the whole file's digest (ALG: sha-256, sha-1 or md5) before\n"
    "                 it takes its name\n"
    "  --password PWD the share password of a share link\n"
    "  --version      the version\n"
    "  --             ends the options (a LINK that starts with \"-\" follows)\n"
    "\n"
    "The last line on stdout is the saved file's path; a file already there is never\n"
    "replaced. Progress goes to stderr when stdout is not a terminal, and a failure is\n"
    "explained in one line on stderr.\n"
    "\n"
    "Exit status:\n"
    "  0  the whole file is on disk\n"
    "  1  the download failed: not every byte arrived, or the file could not be written\n"
    "  2  the command line could not be understood, or LINK is no http or https address\n"
    "  3  a share link that could not be resolved: no parse service is configured for it\n"
    "     (brisklet.conf), or the service gave no address\n"
    "  4  the address gave no file data: an HTTP error status or a dead server\n"
    "  5  stopped before the end (Ctrl-C or SIGTERM)\n"
    "  6  the file has another digest than --checksum gave (it keeps no name)\n";

struct Arguments {
  int engine = -1;  // -1: the settings file's
  std::optional<long long> threads;
  std::string dir;  // UTF-8
  std::string out;  // UTF-8
  bool quiet = false;
  std::vector<platform::http::Header> headers;
  std::optional<int> tries;
  std::string checksumAlgorithm, checksumHex;
  std::string proxy;
  bool noProxy = false;
  int timeoutMs = 0;
  std::int64_t rate = 0;
  std::string password;
  std::string link;  // UTF-8
  bool help = false;
  bool version = false;
};

// "500", "64k", "2M": bytes a second (k and m are 1024 and 1024²); 0 when the text is none.
std::int64_t RateOf(std::string text) {
  std::int64_t unit = 1;
  if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) unit = 1024;
  if (!text.empty() && (text.back() == 'm' || text.back() == 'M')) unit = 1024 * 1024;
  if (unit > 1) text.pop_back();
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  if (text.size() > 12) return 0;  // beyond any link, and no overflow below
  return std::stoll(text) * unit;
}

std::optional<long long> Integer(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') return std::nullopt;
  return errno == ERANGE ? (v < 0 ? -1 : kThreadCeiling + 1LL) : v;
}

// "ALG=HEX" with a digest OpenSSL knows and exactly its number of hexadecimal digits.
bool ParseChecksum(const std::string& value, std::string& algorithm, std::string& hex) {
  const std::size_t eq = value.find('=');
  if (eq == std::string::npos) return false;
  algorithm = value.substr(0, eq);
  for (char& c : algorithm) c = platform::FoldAsciiLower(c);
  hex = value.substr(eq + 1);
  for (char& c : hex) c = platform::FoldAsciiLower(c);
  const std::size_t digits = algorithm == "sha-256" ? 64
                             : algorithm == "sha-1" ? 40
                             : algorithm == "md5"   ? 32
                                                    : 0;
  return digits != 0 && hex.size() == digits &&
         hex.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A header line of -U, --referer or -H ("Name: value"), checked: nothing that could break the
// request (a line break, a bad name) and never the range lines the engines own.
bool AddHeader(std::vector<platform::http::Header>& headers, const std::string& option,
               const std::string& value, std::string& error) {
  platform::http::Header h;
  if (option == "--user-agent") {
    h = {"User-Agent", value};
  } else if (option == "--referer") {
    h = {"Referer", value};
  } else {
    const std::size_t colon = value.find(':');
    if (colon == std::string::npos) {
      error = "--header needs 'Name: value', not '" + value + "'";
      return false;
    }
    h.name = value.substr(0, colon);
    h.value = value.substr(colon + 1);
    while (!h.value.empty() && (h.value.front() == ' ' || h.value.front() == '\t'))
      h.value.erase(0, 1);
  }
  if (!platform::http::IsValidHeaderName(h.name) || !platform::http::IsValidHeaderValue(h.value)) {
    error = option + ": not a header line that can be sent (a line break or a bad name)";
    return false;
  }
  for (const char* owned : {"Range", "If-Range"})
    if (platform::EqualsIgnoreAsciiCase(h.name, owned)) {
      error = option + ": " + h.name + " is the engines' own";
      return false;
    }
  headers.push_back(std::move(h));
  return true;
}

// The arguments, or the one-line reason they cannot be understood.
struct Parsed {
  Arguments args;
  std::string error;  // empty: understood
};

Parsed Parse(int argc, char** argv) {
  Parsed p;
  Arguments& a = p.args;
  auto fail = [&](std::string error) {
    p.error = std::move(error);
    return p;
  };
  bool options = true;  // until "--"
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options && arg == "--") {
      options = false;
      continue;
    }
    if (!options) {
      if (!a.link.empty()) return fail("one LINK at a time ('" + a.link + "', then '" + arg + "')");
      a.link = arg;
      continue;
    }
    std::string name = arg, value;
    bool hasValue = false;
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      name = arg.substr(0, arg.find('='));
      value = arg.substr(arg.find('=') + 1);
      hasValue = true;
    }
    // Short options are the long ones' other names.
    if (name == "-d") name = "--dir";
    if (name == "-o") name = "--out";
    if (name == "-c") name = "--continue";
    if (name == "-q") name = "--quiet";
    if (name == "-U") name = "--user-agent";
    if (name == "-H") name = "--header";
    const bool takesValue = name == "--engine" || name == "--threads" || name == "--dir" ||
                            name == "--out" || name == "--password" || name == "--user-agent" ||
                            name == "--header" || name == "--referer" || name == "--tries" ||
                            name == "--checksum" || name == "--proxy" || name == "--timeout" ||
                            name == "--limit-rate";
    if (takesValue && !hasValue) {
      if (i + 1 >= argc) return fail("option '" + name + "' needs a value");
      value = argv[++i];
    }
    if (arg == "-h" || arg == "--help") {
      a.help = true;
    } else if (arg == "--version") {
      a.version = true;
    } else if (name == "--engine") {
      if (value != "0" && value != "1") return fail("--engine must be 0 or 1, not '" + value + "'");
      a.engine = value[0] - '0';
    } else if (name == "--threads") {
      a.threads = Integer(value);
      if (!a.threads) return fail("--threads needs a whole number, not '" + value + "'");
    } else if (name == "--dir") {
      if (value.empty()) return fail("--dir needs a folder");
      a.dir = value;
    } else if (name == "--out") {
      if (value.empty()) return fail("--out needs a name");
      a.out = value;
    } else if (name == "--continue" && !hasValue) {
      // Resuming is automatic: accepted for the habit of other downloaders.
    } else if (name == "--quiet" && !hasValue) {
      a.quiet = true;
    } else if (name == "--user-agent" || name == "--referer" || name == "--header") {
      std::string error;
      if (!AddHeader(a.headers, name, value, error)) return fail(error);
    } else if (name == "--proxy") {
      if (!platform::http::HasWebScheme(value) || platform::http::HasLineBreakOrNul(value))
        return fail("--proxy needs an http:// or https:// address, not '" + value + "'");
      a.proxy = value;
    } else if (name == "--no-proxy" && !hasValue) {
      a.noProxy = true;
    } else if (name == "--timeout") {
      const std::optional<long long> n = Integer(value);
      if (!n || *n < 1 || *n > 86400)
        return fail("--timeout needs seconds from 1, not '" + value + "'");
      a.timeoutMs = static_cast<int>(*n * 1000);
    } else if (name == "--limit-rate") {
      a.rate = RateOf(value);
      if (a.rate <= 0)
        return fail("--limit-rate needs bytes a second from 1 (k or m for KiB or MiB), not '" +
                    value + "'");
    } else if (name == "--checksum") {
      if (!ParseChecksum(value, a.checksumAlgorithm, a.checksumHex))
        return fail("--checksum needs sha-256=HEX, sha-1=HEX or md5=HEX, not '" + value + "'");
    } else if (name == "--tries") {
      const std::optional<long long> n = Integer(value);
      if (!n || *n < 1 || *n > 100000)
        return fail("--tries needs a number from 1, not '" + value + "'");
      a.tries = static_cast<int>(*n);
    } else if (name == "--password") {
      a.password = value;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return fail("unknown option '" + arg + "'");
    } else if (a.link.empty()) {
      a.link = arg;
    } else {
      return fail("one LINK at a time ('" + a.link + "', then '" + arg + "')");
    }
  }
  if (a.link.empty() && !a.help && !a.version) return fail("no LINK given");
  return p;
}

// Ctrl-C and SIGTERM stop the job, whose workers then end and clear what they wrote. The
// signals are taken by a thread of their own with sigwait (blocked everywhere else, the job's
// threads included, which start after this), so stopping runs as ordinary code.
class InterruptWatch {
 public:
  explicit InterruptWatch(download::DownloadJob& job) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    thread_ = std::thread([this, &job] {
      int sig = 0;
      while (sigwait(&set_, &sig) == 0 && !finished_) job.Stop();
    });
  }
  ~InterruptWatch() {
    finished_ = true;
    // Wakes the thread's sigwait (it blocks SIGTERM and waits for it); it ends nothing.
    pthread_kill(thread_.native_handle(), SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
    thread_.join();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t set_{}, previous_{};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// A reader of the output that goes away must not end the download: writes to it fail instead
// of raising SIGPIPE.
class IgnoreBrokenPipe {
 public:
  IgnoreBrokenPipe() { previous_ = std::signal(SIGPIPE, SIG_IGN); }
  ~IgnoreBrokenPipe() { std::signal(SIGPIPE, previous_); }

 private:
  void (*previous_)(int) = SIG_DFL;
};

int ExitOf(const download::JobResult& result) {
  if (result.reason == download::FailReason::ChecksumMismatch) return kGetChecksum;
  switch (result.outcome) {
    case Outcome::Complete:
      return kGetComplete;
    case Outcome::NoFileData:
      return kGetNoFileData;
    case Outcome::Stopped:
      return kGetInterrupted;
    case Outcome::Failed:
      return kGetFailed;
  }
  return kGetFailed;
}

// The current folder (UTF-8); "." when it cannot be told (removed meanwhile).
std::string CurrentFolder() {
  std::string path(4096, '\0');
  if (::getcwd(path.data(), path.size()) == nullptr) return ".";
  path.resize(std::strlen(path.c_str()));
  return path;
}

}  // namespace

const char* GetUsage() { return kUsage; }

int RunGetCommand(int argc, char** argv) {
  const Parsed parsed = Parse(argc, argv);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "brisklet get: %s (see brisklet get --help)\n", parsed.error.c_str());
    return kGetUsage;
  }
  const Arguments* args = &parsed.args;
  if (args->help) {
    std::fputs(kUsage, stdout);
    return kGetComplete;
  }
  if (args->version) {
    std::puts("brisklet get " BRISKLET_VERSION);
    return kGetComplete;
  }
  IgnoreBrokenPipe ignorePipe;

  // One matcher in the program: the link input window's. A share link is resolved by its
  // service first; anything else is a direct address.
  const app::Config config = app::LoadConfig();
  // Encoded before it becomes a GBK text: then every character of the link survives.
  std::string link = platform::Utf8ToGbk(platform::http::EncodeUtf8Url(args->link));
  const intake::ShareResolution share =
      intake::ResolveShareLink(config, link, platform::Utf8ToGbk(args->password));
  switch (share.outcome) {
    case intake::ShareOutcome::Resolved:
      link = share.address;
      break;
    case intake::ShareOutcome::NotAShareLink:
      // Nothing but a web address is fetched: anything else is a mistake of the command line.
      if (!platform::http::HasWebScheme(link)) {
        std::fprintf(stderr,
                     "brisklet get: '%s' is no http or https address (see brisklet get --help)\n",
                     args->link.c_str());
        return kGetUsage;
      }
      break;
    case intake::ShareOutcome::NotConfigured:
    case intake::ShareOutcome::NoAddress:
      std::fprintf(stderr, "brisklet get: %s: %s\n", args->link.c_str(),
                   platform::GbkToUtf8(share.message).c_str());
      return kGetShareLink;
  }

  const int engine = args->engine >= 0 ? args->engine : (app::ReadEngineSetting() == 1 ? 1 : 0);
  download::JobSettings settings;
  settings.url = link;
  // As every terminal downloader does: the current folder unless --dir names another.
  const std::string folder = args->dir.empty() ? CurrentFolder() : args->dir;
  settings.saveFolder = folder + (folder.back() == '/' ? "" : "/");  // the file system's bytes
  settings.nameFromServer = true;  // engine 1's "下载文件" is its window's name
  settings.fileName = args->out;
  settings.headers = args->headers;
  if (args->tries) settings.segmentAttempts = settings.blockAttempts = *args->tries;
  settings.proxy = args->proxy;
  settings.noProxy = args->noProxy;
  settings.timeoutMs = args->timeoutMs;
  settings.maxBytesPerSecond = args->rate;
  settings.checksumAlgorithm = args->checksumAlgorithm;
  settings.checksumHex = args->checksumHex;
  settings.cacheFolder = platform::CacheFolder();
  // State of downloads nobody continued for a week goes (the tray program does the same).
  download::SweepJobStates(download::DefaultStateFolder(),
                           download::PartsRoot(settings.cacheFolder), download::kJobStateMaxAge);
  settings.threads =
      UsableThreadCount(args->threads ? *args->threads : app::ReadThreadCountSetting());

  pool::WorkerPool pool;  // before the job: the job ends first
  auto job = download::MakeJob(static_cast<download::Engine>(engine), settings, &pool);
  // Progress goes to stderr when stdout is not a terminal: `brisklet get … > log` keeps the
  // log for how the job ended and the final path.
  const bool stdoutTty = ::isatty(1) == 1;
  // Quiet: no view at all; a failure still says what went wrong (below).
  if (!args->quiet) {
    auto view = std::make_shared<TerminalView>(stdoutTty ? stdout : stderr,
                                               stdoutTty || ::isatty(2) == 1, stdout);
    job->AddObserver(view);
    view->Line(platform::Gbk("引擎 ") + std::to_string(engine) + "  " +
               platform::Gbk("线程数量：") + std::to_string(settings.threads) + " (" +
               platform::Gbk("上限 ") + std::to_string(kThreadCeiling) + ")");
  }
  {
    InterruptWatch watch(*job);
    job->Start();
    job->Wait();
  }
  const download::JobResult result = job->Result();
  const int code = ExitOf(result);
  // One precise line for a failure, whatever the window texts said.
  if ((code == kGetFailed || code == kGetNoFileData || code == kGetChecksum) &&
      !result.detail.empty())
    std::fprintf(stderr, "brisklet get: %s\n", result.detail.c_str());
  if (code == kGetComplete && !args->quiet) {
    std::printf("%s\n", result.path.c_str());
    std::fflush(stdout);
  }
  return code;
}

}  // namespace brisklet::frontend
