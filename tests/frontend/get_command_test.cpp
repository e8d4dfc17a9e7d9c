// `brisklet get` as a terminal user runs it: arguments, exit statuses, the file on disk.
#include "frontend/get_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http_transfer.h"
#include "platform/md5.h"
#include "tests/frontend/captured_output.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_server.h"

namespace brisklet::frontend {
namespace {

// Each case runs in a folder of its own sandbox, the default folder of `brisklet get`.
class GetCommandTest : public test::SandboxTest {
 protected:
  void SetUp() override {
    platform::http::GlobalInit();
    saved_ = std::filesystem::current_path();
    std::filesystem::create_directories(Here());
    std::filesystem::current_path(Here());
  }
  void TearDown() override { std::filesystem::current_path(saved_); }
  std::filesystem::path Here() const { return sandbox_.Root() / "working folder"; }
  int Get(std::vector<std::string> args) {
    args.insert(args.begin(), "get");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return RunGetCommand(static_cast<int>(argv.size()), argv.data());
  }

 private:
  std::filesystem::path saved_;
};

TEST_F(GetCommandTest, EachEngineSavesTheWholeFileInTheGivenFolder) {
  test::TestServer server;
  server.ServeFile("/pkg/app.zip", test::BodySource::Pattern(3000001));
  const std::filesystem::path dir = sandbox_.Root() / "out dir";
  EXPECT_EQ(
      Get({"--engine", "0", "--threads", "8", "--dir", dir.string(), server.Url("/pkg/app.zip")}),
      kGetComplete);
  EXPECT_EQ(test::Sandbox::ReadFile(dir / "app.zip"), test::PatternOf(3000001));
  std::filesystem::remove(dir / "app.zip");
  // In the terminal engine 1 names the file as engine 0 does ("下载文件" is its window's name).
  EXPECT_EQ(
      Get({"--engine=1", "--threads=-3", "--dir=" + dir.string(), server.Url("/pkg/app.zip")}),
      kGetComplete);
  EXPECT_EQ(test::Sandbox::ReadFile(dir / "app.zip"), test::PatternOf(3000001));
  EXPECT_FALSE(std::filesystem::exists(dir / "下载文件"));
  EXPECT_FALSE(std::filesystem::exists(sandbox_.Desktop() / "app.zip"));
  EXPECT_FALSE(std::filesystem::exists(Here() / "app.zip"));
}

// -o names the file (made safe as a server's name, so it stays in the folder), -d is --dir,
// -c is accepted, and -q prints nothing but errors.
TEST_F(GetCommandTest, ShortOptionsAndTheirLongNames) {
  test::TestServer server;
  server.ServeFile("/pkg/app.zip", test::BodySource::Pattern(300001));
  server.Route("/gone.zip", [](const test::Request&) { return test::Reply{404}; });
  const std::filesystem::path dir = sandbox_.Root() / "d";
  for (const char* engine : {"0", "1"}) {
    SCOPED_TRACE(engine);
    std::filesystem::remove_all(dir);
    const test_output::Captured quiet = test_output::Capture([&] {
      return Get({"--engine", engine, "-q", "-c", "-d", dir.string(), "-o", "../../mine.bin",
                  server.Url("/pkg/app.zip")});
    });
    EXPECT_EQ(quiet.status, kGetComplete);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(test::Sandbox::ReadFile(dir / "_.._mine.bin"), test::PatternOf(300001));
    EXPECT_EQ(Get({"--engine", engine, "--out=x.bin", "--dir=" + dir.string(),
                   server.Url("/pkg/app.zip")}),
              kGetComplete);
    EXPECT_EQ(test::Sandbox::ReadFile(dir / "x.bin"), test::PatternOf(300001));
    const test_output::Captured failed = test_output::Capture([&] {
      return Get({"--engine", engine, "--quiet", server.Url("/gone.zip")});
    });
    EXPECT_EQ(failed.status, kGetNoFileData);
    EXPECT_EQ(failed.out, "");
    EXPECT_NE(failed.err.find("HTTP 404"), std::string::npos) << failed.err;
  }
  EXPECT_EQ(Get({"-o", "", server.Url("/pkg/app.zip")}), kGetUsage);
}

// -U, --referer and -H go with every request of both engines, the probe and the fallback over
// one connection included, replacing the engine's own line of that name; a line that could
// break the request, or a range line, is refused before anything is sent. --tries bounds the
// tries of a piece.
TEST_F(GetCommandTest, HeaderLinesAndTriesOfTheCaller) {
  test::TestServer server;
  const test::BodySource body = test::BodySource::Pattern(400001);
  server.ServeFile("/h.bin", body);
  server.Route("/whole.bin", [&](const test::Request& r) {
    return test::FileReply(r, body, {.ignoreRanges = true});
  });
  for (const char* path : {"/h.bin", "/whole.bin"}) {
    for (const char* engine : {"0", "1"}) {
      SCOPED_TRACE(std::string(path) + " engine " + engine);
      const std::size_t before = server.Requests().size();
      std::filesystem::remove_all(Here() / "h");
      ASSERT_EQ(Get({"--engine", engine, "-d", (Here() / "h").string(), "-U", "mine/1.0",
                     "--referer", "https://example.org/page", "-H", "X-Token: a b",
                     "--header=user-agent: last/2.0", server.Url(path)}),
                kGetComplete);
      const std::vector<test::Request> requests = server.Requests();
      ASSERT_GT(requests.size(), before);
      for (std::size_t k = before; k < requests.size(); ++k) {
        const test::Request& r = requests[k];
        EXPECT_EQ(r.Header("User-Agent"), "last/2.0") << r.head;
        EXPECT_EQ(r.Header("Referer"), "https://example.org/page") << r.head;
        EXPECT_EQ(r.Header("X-Token"), "a b") << r.head;
        EXPECT_EQ(r.head.find("mine/1.0"), std::string::npos) << r.head;  // replaced, not doubled
      }
    }
  }
  const std::size_t sent = server.Requests().size();
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"-H", "X-A: b\r\nX-Injected: 1"},
        {"-H", "no colon"},
        {"-H", "Range: bytes=0-"},
        {"-U", "a\nb"},
        {"--tries", "0"}}) {
    std::vector<std::string> args = bad;
    args.push_back(server.Url("/h.bin"));
    EXPECT_EQ(Get(args), kGetUsage) << bad[1];
  }
  EXPECT_EQ(server.Requests().size(), sent);
  // A piece that never arrives is tried exactly --tries times.
  server.Route("/never.bin", [&](const test::Request& r) {
    if (r.Header("Range") == "bytes=0-0" || r.Header("Range").empty())
      return test::FileReply(r, body);
    return test::Reply{500};
  });
  EXPECT_EQ(Get({"--engine", "0", "--threads", "1", "--tries", "3", server.Url("/never.bin")}),
            kGetFailed);
  int tries = 0;
  for (const test::Request& r : server.Requests())
    tries += r.path == "/never.bin" && r.Header("Range") != "bytes=0-0";
  EXPECT_EQ(tries, 3);
}

// --checksum: the right digest gives the file; another keeps it from its name (status 6,
// nothing under any visible name) with both engines and the fallback over one connection.
TEST_F(GetCommandTest, AChecksumIsCheckedBeforeTheFileTakesItsName) {
  test::TestServer server;
  const std::string bytes = test::PatternOf(300001);
  server.ServeFile("/c.bin", test::BodySource::Of(bytes));
  server.Route("/whole.bin", [&](const test::Request& r) {
    return test::FileReply(r, test::BodySource::Of(bytes), {.ignoreRanges = true});
  });
  platform::Digest sha256("sha-256");
  sha256.Update(bytes.data(), bytes.size());
  const std::string good = sha256.FinalHex();
  const std::string bad = std::string(63, '0') + "1";
  for (const char* path : {"/c.bin", "/whole.bin"}) {
    for (const char* engine : {"0", "1"}) {
      SCOPED_TRACE(std::string(path) + " engine " + engine);
      const std::filesystem::path dir = Here() / "sum";
      std::filesystem::remove_all(dir);
      EXPECT_EQ(Get({"--engine", engine, "-d", dir.string(), "--checksum=SHA-256=" + bad,
                     server.Url(path)}),
                kGetChecksum);
      EXPECT_FALSE(std::filesystem::exists(dir) && !std::filesystem::is_empty(dir));
      EXPECT_EQ(Get({"--engine", engine, "-d", dir.string(), "--checksum=sha-256=" + good,
                     server.Url(path)}),
                kGetComplete);
      EXPECT_EQ(test::Sandbox::ReadFile(dir / std::string(path).substr(1)), bytes);
    }
  }
  for (const char* wrong : {"sha-256=abc",
                            "sha-512="
                            "00",
                            "md5", "crc32=0000"})
    EXPECT_EQ(Get({std::string("--checksum=") + wrong, server.Url("/c.bin")}), kGetUsage) << wrong;
}

// --limit-rate holds the whole job, every connection together, to the rate: never faster than
// the rate allows (beyond its quarter-second burst), and no connection is given up for being slow.
TEST_F(GetCommandTest, LimitRateHoldsTheJobToTheRate) {
  test::TestServer server;
  const std::uint64_t size = 1536 * 1024;  // at 1 MiB/s: not before 1.25 s
  server.ServeFile("/r.bin", test::BodySource::Pattern(size));
  for (const char* engine : {"0", "1"}) {
    SCOPED_TRACE(std::string("engine ") + engine);
    const std::filesystem::path dir = Here() / engine;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Get({"--engine", engine, "--threads", "8", "--limit-rate", "1m", "-d", dir.string(),
                   server.Url("/r.bin")}),
              kGetComplete);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
    EXPECT_EQ(test::Sandbox::ReadFile(dir / "r.bin"), test::PatternOf(size));
  }
  for (const char* bad : {"0", "-5", "1g", "k", "1.5m", "99999999999999m"})
    EXPECT_EQ(Get({"--limit-rate", bad, server.Url("/r.bin")}), kGetUsage) << bad;
}

// --proxy sends every request through the proxy named, --no-proxy none through the one of
// the environment, and --timeout gives up a server that stays silent.
TEST_F(GetCommandTest, ProxyAndTimeoutOfTheCommandLine) {
  test::TestServer server{test::TestServer::Options{.tls = true}};
  server.ServeFile("/p.bin", test::BodySource::Pattern(300001));
  server.Route("/silent.bin", [](const test::Request& r) {
    test::Reply reply = test::FileReply(r, test::BodySource::Pattern(10));
    reply.stallMs = 4000;
    return reply;
  });
  test::ConnectProxy proxy;
  for (const char* engine : {"0", "1"}) {
    SCOPED_TRACE(engine);
    std::filesystem::remove_all(Here() / "p");
    const std::size_t tunnels = proxy.ConnectHeads().size();
    EXPECT_EQ(Get({"--engine", engine, "-d", (Here() / "p").string(), "--proxy",
                   "http://" + proxy.Address(), server.Url("/p.bin")}),
              kGetComplete);
    EXPECT_GT(proxy.ConnectHeads().size(), tunnels);
    // A proxy of the environment that does not answer is not asked with --no-proxy.
    ::setenv("https_proxy", "http://127.0.0.1:9", 1);
    std::filesystem::remove_all(Here() / "p");
    EXPECT_EQ(Get({"--engine", engine, "-d", (Here() / "p").string(), "--no-proxy",
                   server.Url("/p.bin")}),
              kGetComplete);
    ::unsetenv("https_proxy");
    EXPECT_EQ(Get({"--engine", engine, "--timeout", "1", server.Url("/silent.bin")}),
              kGetNoFileData);
  }
  EXPECT_EQ(Get({"--proxy", "ftp://x:1", server.Url("/p.bin")}), kGetUsage);
  EXPECT_EQ(Get({"--timeout", "0", server.Url("/p.bin")}), kGetUsage);
}

// A folder is the file system's bytes: --dir, the current folder and the cache folder in any
// language (Á, ö, 한, ש have no GBK form) get the file of either engine under its own name,
// and no "?" folder is made.
TEST_F(GetCommandTest, FoldersInAnyLanguageReceiveTheFile) {
  test::TestServer server;
  server.ServeFile("/f.bin", test::BodySource::Pattern(300001));
  const std::string root = sandbox_.Root().string();
  ::setenv("XDG_CACHE_HOME", (root + "/캐시 ö").c_str(), 1);
  const std::filesystem::path here = sandbox_.Root() / "Área de Trabalho";
  std::filesystem::create_directories(here);
  std::filesystem::current_path(here);
  struct Case {
    std::vector<std::string> dirArgs;  // empty: the current folder
    std::string folder;
  } cases[] = {
      {{"--dir", root + "/jörg/한국어"}, root + "/jörg/한국어"},
      {{"--dir=" + root + "/שלום/"}, root + "/שלום"},
      {{}, here.string()},
  };
  for (const Case& c : cases) {
    for (const char* engine : {"0", "1"}) {
      std::vector<std::string> args = {"--engine", engine};
      args.insert(args.end(), c.dirArgs.begin(), c.dirArgs.end());
      args.push_back(server.Url("/f.bin"));
      const test_output::Captured r = test_output::Capture([&] { return Get(args); });
      const std::string file = c.folder + "/f.bin";
      EXPECT_EQ(r.status, kGetComplete) << c.folder << " " << engine << r.err;
      EXPECT_EQ(test::Sandbox::ReadFile(file), test::PatternOf(300001)) << file;
      EXPECT_EQ(r.out, "下载完成：" + file + "\n" + file + "\n");
      std::filesystem::remove(file);
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(root + "/캐시 ö/brisklet/临时下载文件"));
  for (auto& entry : std::filesystem::recursive_directory_iterator(sandbox_.Root()))
    EXPECT_EQ(entry.path().string().find('?'), std::string::npos) << entry.path();
}

// As every terminal downloader does: without --dir the file goes to the current folder.
TEST_F(GetCommandTest, TheCurrentFolderIsTheDefault) {
  test::TestServer server;
  server.ServeFile("/a.exe", test::BodySource::Pattern(1000));
  server.ServeFile("/b.exe", test::BodySource::Pattern(1000));
  EXPECT_EQ(Get({"--engine", "0", server.Url("/a.exe")}), kGetComplete);
  EXPECT_EQ(Get({"--engine", "1", server.Url("/b.exe")}), kGetComplete);
  EXPECT_EQ(test::Sandbox::ReadFile(Here() / "a.exe"), test::PatternOf(1000));
  EXPECT_EQ(test::Sandbox::ReadFile(Here() / "b.exe"), test::PatternOf(1000));
  EXPECT_FALSE(std::filesystem::exists(sandbox_.Desktop() / "a.exe"));
}

// A name keeps every character from the server to the disk and the terminal, for both engines:
// from a link typed in UTF-8, from a Content-Disposition in UTF-8 or GBK, raw or escaped, and
// at the file system's limit when its file is taken (the number still fits).
TEST_F(GetCommandTest, NamesKeepEveryCharacter) {
  test::TestServer server;
  auto serve = [&](const std::string& path, const std::string& disposition) {
    test::FileOptions options;
    options.contentDisposition = disposition;
    server.ServeFile(path, test::BodySource::Pattern(200001), options);
  };
  serve("/%E8%B5%84%E6%96%99/%E6%8A%A5%E5%91%8A%20%C3%81.zip", "");
  serve("/utf8", "attachment; filename*=UTF-8''%C3%B6%20%ED%95%9C%20%D7%A9%20%F0%9F%98%80.txt");
  serve("/raw", "attachment; filename=\"Ölfass ש 😀.tar.gz\"");
  serve("/gbk", "attachment; filename*=GBK''%B1%A8%B8%E6%A3%A8%D6%D0%A3%A9.zip");
  serve("/raw-gbk", "attachment; filename=\"\xB1\xA8\xB8\xE6.pdf\"");
  std::string longStem;
  for (int i = 0; i < 125; ++i) longStem += "ö";
  serve("/long", "attachment; filename=\"" + longStem + ".zip\"");  // 254 bytes
  struct Case {
    std::string path;   // as the user types it
    std::string saved;  // the name on disk
    std::string named;  // the name the terminal gives first; empty: `saved`
  } cases[] = {
      {"/资料/报告 Á.zip", "报告 Á.zip"},
      {"/utf8", "ö 한 ש 😀.txt"},
      {"/raw", "Ölfass ש 😀.tar.gz"},
      {"/gbk", "报告（中）.zip"},
      {"/raw-gbk", "报告.pdf"},
      // Taken: whole characters give way to the number.
      {"/long", longStem.substr(0, 123 * 2) + " (1).zip", longStem + ".zip"},
  };
  for (const char* engine : {"0", "1"}) {
    const std::filesystem::path dir = sandbox_.Root() / (std::string("names-") + engine);
    test::Sandbox::WriteFile(dir / (longStem + ".zip"), "mine");
    for (const Case& c : cases) {
      const test_output::Captured run = test_output::Capture([&] {
        return Get({"--engine", engine, "--dir", dir.string(), server.Url(c.path)});
      });
      EXPECT_EQ(run.status, kGetComplete) << engine << c.path << run.out;
      EXPECT_EQ(test::Sandbox::ReadFile(dir / c.saved), test::PatternOf(200001))
          << engine << c.path;
      const std::string named = c.named.empty() ? c.saved : c.named;
      EXPECT_NE(run.err.find("文件名称：" + named + "\n"), std::string::npos) << run.err;
      EXPECT_NE(run.out.find("下载完成：" + (dir / c.saved).string() + "\n"), std::string::npos)
          << run.out;
    }
    EXPECT_EQ(test::Sandbox::ReadFile(dir / (longStem + ".zip")), "mine");
    std::size_t files = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, std::size(cases) + 1) << engine;  // nothing else, no "?" name
  }
}

// A download never replaces a file: a taken name gives the first free "name (n).ext", for
// both engines, and the terminal says which name it used. A failed run leaves the earlier
// file of its name alone.
TEST_F(GetCommandTest, ATakenNameIsNeverReplaced) {
  test::TestServer server;
  server.ServeFile("/r.tar.gz", test::BodySource::Pattern(300000));
  server.Route("/cut/r.tar.gz", [](const test::Request& r) {
    test::Reply reply = test::FileReply(r, test::BodySource::Pattern(400000));
    if (!r.Header("Range").empty() && r.Header("Range") != "bytes=0-0") reply.cutAfter = 100;
    return reply;
  });
  test::Sandbox::WriteFile(Here() / "r.tar.gz", "mine");
  test::Sandbox::WriteFile(Here() / "r.tar (2).gz", "mine too");
  const std::string url = server.Url("/r.tar.gz");
  const test_output::Captured first = test_output::Capture([&] {
    return Get({"--engine", "0", url});
  });
  EXPECT_EQ(first.status, kGetComplete);
  EXPECT_NE(first.out.find("另存为：r.tar (1).gz"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find((Here() / "r.tar (1).gz").string() + "\n"), std::string::npos);
  EXPECT_EQ(Get({"--engine", "1", url}), kGetComplete);
  EXPECT_EQ(Get({"--engine", "1", "--threads", "2", server.Url("/cut/r.tar.gz")}), kGetFailed);
  EXPECT_EQ(test::Sandbox::ReadFile(Here() / "r.tar.gz"), "mine");
  EXPECT_EQ(test::Sandbox::ReadFile(Here() / "r.tar (2).gz"), "mine too");
  EXPECT_EQ(test::Sandbox::ReadFile(Here() / "r.tar (1).gz"), test::PatternOf(300000));
  EXPECT_EQ(test::Sandbox::ReadFile(Here() / "r.tar (3).gz"), test::PatternOf(300000));
  std::size_t files = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(Here())) ++files;
  EXPECT_EQ(files, 4u);  // no temporary file left behind
}

TEST_F(GetCommandTest, FailuresHaveTheirOwnStatus) {
  test::TestServer server;
  server.Route("/gone.zip", [](const test::Request&) { return test::Reply{404}; });
  server.Route("/cut.zip", [](const test::Request& r) {
    test::Reply reply = test::FileReply(r, test::BodySource::Pattern(400000));
    if (r.Header("Range") != "bytes=0-0" && !r.Header("Range").empty()) reply.cutAfter = 100;
    return reply;
  });
  EXPECT_EQ(Get({"--engine", "0", server.Url("/gone.zip")}), kGetNoFileData);
  EXPECT_EQ(Get({"--engine", "1", "--threads", "2", server.Url("/cut.zip")}), kGetFailed);
  EXPECT_FALSE(std::filesystem::exists(Here() / "cut.zip"));
}

TEST_F(GetCommandTest, ShareLinksAndBadArgumentsStopBeforeAnyRequest) {
  EXPECT_EQ(Get({"https://pan.baidu.com/s/1abc"}), kGetShareLink);
  EXPECT_EQ(Get({"https://pan.baidu.com/s/1abc.zip"}), kGetShareLink);  // the Baidu prefix first
  EXPECT_EQ(Get({"--password", "x1y2", "https://WWW.LANZOUX.COM/i0abc"}), kGetShareLink);
  EXPECT_EQ(Get({"https://cloud.189.cn/t/abc"}), kGetShareLink);
  EXPECT_EQ(Get({}), kGetUsage);
  EXPECT_EQ(Get({"--engine", "2", "http://h/a.zip"}), kGetUsage);
  EXPECT_EQ(Get({"--threads", "many", "http://h/a.zip"}), kGetUsage);
  EXPECT_EQ(Get({"--help"}), kGetComplete);
  EXPECT_EQ(Get({"--version"}), kGetComplete);
  // A LINK that is no web address is a mistake of the command line, not a dead server.
  EXPECT_EQ(Get({"not a link"}), kGetUsage);
  EXPECT_EQ(Get({"ftp://h/a.zip"}), kGetUsage);
  EXPECT_EQ(Get({"file:///etc/passwd"}), kGetUsage);
  EXPECT_EQ(Get({"--", "--help"}), kGetUsage);  // after "--" a LINK, not an option
  EXPECT_EQ(Get({"--", "http://h/a.zip", "x"}), kGetUsage);
}

// The link is classified as the link input window classifies it: a Lanzou address that names
// a file by its extension is a direct link, downloaded at once.
TEST_F(GetCommandTest, ALanzouAddressOfAFileIsADirectLink) {
  test::TestServer server;
  server.ServeFile("/i0/a.zip", test::BodySource::Pattern(2000));
  // The address must contain the Lanzou pattern of brisklet.conf and reach the test server.
  const std::string url = server.Url("/i0/a.zip?host=www.lanzoux.com");
  EXPECT_EQ(Get({"--engine", "0", url}), kGetComplete);
  EXPECT_EQ(test::Sandbox::ReadFile(Here() / "a.zip"), test::PatternOf(2000));
}

// What `brisklet get` writes to its standard output while `body` runs it, with the output
// going to `fd` (a pipe or a terminal) instead of the test's.
class Redirected {
 public:
  explicit Redirected(int fd) {
    std::fflush(stdout);
    saved_ = ::dup(1);
    ::dup2(fd, 1);
  }
  ~Redirected() {
    std::fflush(stdout);
    std::clearerr(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

std::string ReadAll(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

// Every outcome text reaches the output, however soon after the last progress line it comes.
// A finished download names its path: the window's "saved on the desktop" is not said where it
// is not true.
TEST_F(GetCommandTest, EveryOutcomeTextIsPrinted) {
  test::TestServer server;
  server.ServeFile("/ok.zip", test::BodySource::Pattern(300000));
  server.Route("/gone.zip", [](const test::Request&) { return test::Reply{404}; });
  test::Sandbox::WriteFile(sandbox_.Root() / "plain-file", "x");
  const std::string unwritable = (sandbox_.Root() / "plain-file" / "sub").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;
  } cases[] = {
      {{"--engine", "0", server.Url("/ok.zip")},
       kGetComplete,
       "下载完成：" + (Here() / "ok.zip").string() + "\n"},
      {{"--engine", "1", server.Url("/ok.zip")},
       kGetComplete,
       "下载完成：" + (Here() / "ok (1).zip").string() + "\n"},
      {{"--engine", "0", "--dir", unwritable, server.Url("/ok.zip")},
       kGetFailed,
       "程序下载异常。   原因：无法写入文件。"},
      {{"--engine", "1", "--dir", unwritable, server.Url("/ok.zip")},
       kGetFailed,
       "程序下载异常。   原因：无法写入文件。"},
      {{"--engine", "0", server.Url("/gone.zip")},
       kGetNoFileData,
       "无法得到文件数据!   原因：可能链接失效。"},
  };
  for (const Case& c : cases) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    std::string out;
    std::thread reader([&] { out = ReadAll(pipe[0]); });
    int status;
    {
      Redirected redirect(pipe[1]);
      status = Get(c.args);
    }
    ::close(pipe[1]);
    reader.join();
    ::close(pipe[0]);
    EXPECT_EQ(status, c.status) << c.args.back();
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    EXPECT_EQ(out.find("文件保存在桌面"), std::string::npos) << out;
  }
}

// Every failure is one precise line on stderr: the HTTP status and reason, the connection
// error of a dead server, the system's message with the path for a file.
TEST_F(GetCommandTest, AFailureSaysWhatWentWrongOnStderr) {
  test::TestServer server;
  server.Route("/gone.zip", [](const test::Request&) { return test::Reply{404}; });
  server.ServeFile("/ok.zip", test::BodySource::Pattern(300000));
  std::string dead;
  {
    test::TestServer gone;
    dead = gone.Url("/x.zip");
  }
  test::Sandbox::WriteFile(sandbox_.Root() / "plain-file", "x");
  const std::string notAFolder = (sandbox_.Root() / "plain-file" / "sub").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> said;
  } cases[] = {
      {{"--engine", "0", server.Url("/gone.zip")}, kGetNoFileData, {"HTTP 404"}},
      {{"--engine", "1", server.Url("/gone.zip")}, kGetNoFileData, {"HTTP 404"}},
      {{"--engine", "0", dead}, kGetNoFileData, {"onnect"}},
      {{"--engine", "1", dead}, kGetNoFileData, {"onnect"}},
      {{"--engine", "0", "--dir", notAFolder, server.Url("/ok.zip")},
       kGetFailed,
       {"plain-file/sub/", "Not a directory"}},
      {{"--engine", "1", "--dir", notAFolder, server.Url("/ok.zip")},
       kGetFailed,
       {"plain-file/sub/", "Not a directory"}},
  };
  for (const Case& c : cases) {
    const test_output::Captured r = test_output::Capture([&] { return Get(c.args); });
    EXPECT_EQ(r.status, c.status) << c.args.back();
    const std::size_t line = r.err.find("brisklet get: ");
    ASSERT_NE(line, std::string::npos) << r.err;
    const std::string said = r.err.substr(line, r.err.find('\n', line) - line);
    for (const std::string& text : c.said) EXPECT_NE(said.find(text), std::string::npos) << said;
  }
}

// A write that fails (here: past the process's file size limit) names the file and the
// system's reason, for both engines, and leaves no file behind.
TEST_F(GetCommandTest, AFailedWriteNamesTheFileAndTheReason) {
  test::TestServer server;
  server.ServeFile("/big.bin", test::BodySource::Pattern(3000000));
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // The soft limit only, and put back afterwards: the tests after this one write larger files.
  rlimit limit{1000000, saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_FSIZE, &limit); }
  } restore{saved};
  for (const char* engine : {"0", "1"}) {
    const test_output::Captured r = test_output::Capture([&] {
      return Get({"--engine", engine, "--threads", "4", server.Url("/big.bin")});
    });
    EXPECT_EQ(r.status, kGetFailed) << engine;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << engine << r.err;
    EXPECT_NE(r.err.find("brisklet get: /"), std::string::npos) << engine << r.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(Here()));
}

// With stdout not a terminal, progress goes to stderr: stdout keeps how the job ended and the
// final path.
TEST_F(GetCommandTest, ProgressGoesToStderrWhenStdoutIsNotATerminal) {
  test::TestServer server;
  server.ServeFile("/log.zip", test::BodySource::Pattern(300000));
  const test_output::Captured r = test_output::Capture([&] {
    return Get({"--engine", "0", server.Url("/log.zip")});
  });
  EXPECT_EQ(r.status, kGetComplete);
  const std::string path = (Here() / "log.zip").string();
  EXPECT_EQ(r.out, "下载完成：" + path + "\n" + path + "\n");
  EXPECT_NE(r.err.find("文件名称：log.zip"), std::string::npos) << r.err;
  // Progress from the bytes, in binary units, then one summary line.
  EXPECT_NE(r.err.find("文件大小：293.0 KiB"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("下载进度：100%  293.0 KiB/293.0 KiB  "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("log.zip  293.0 KiB  用时 0:0"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("/s  3 个连接\n"), std::string::npos) << r.err;
}

// Ordinary servers: one that ignores ranges, one that sends no length (chunked, or the end
// of the connection), a 0-byte file. Both engines fall back to one streamed connection; a
// reply shorter than its Content-Length is a failure, never a file.
TEST_F(GetCommandTest, ServersWithoutRangesOrSizeAreStreamed) {
  test::TestServer server;
  const test::BodySource file =
      test::BodySource::Pattern(2500001);  // more than one block of engine 1
  server.ServeFile("/noranges.bin", file, {.ignoreRanges = true});
  server.Route("/chunked.bin", [&](const test::Request& r) {
    test::Reply reply = test::FileReply(r, file, {.ignoreRanges = true});
    reply.contentLength = false;
    reply.chunked = true;
    return reply;
  });
  server.Route("/closed.bin", [&](const test::Request& r) {
    test::Reply reply = test::FileReply(r, file, {.ignoreRanges = true});
    reply.contentLength = false;
    reply.close = true;
    return reply;
  });
  server.ServeFile("/empty.bin", test::BodySource::Pattern(0));
  server.Route("/short.bin", [&](const test::Request& r) {
    test::Reply reply = test::FileReply(r, file, {.ignoreRanges = true});
    reply.cutAfter = 5000;
    return reply;
  });
  for (const char* engine : {"0", "1"}) {
    for (const char* name : {"noranges.bin", "chunked.bin", "closed.bin"}) {
      const std::string dir = (sandbox_.Root() / engine).string();
      const test_output::Captured r = test_output::Capture([&] {
        return Get({"--engine", engine, "--dir", dir, server.Url(std::string("/") + name)});
      });
      EXPECT_EQ(r.status, kGetComplete) << engine << " " << name;
      EXPECT_EQ(test::Sandbox::ReadFile(sandbox_.Root() / engine / name), test::PatternOf(2500001))
          << engine << " " << name;
      // The terminal says the file comes over one connection, and what it knows of the size.
      EXPECT_NE(r.err.find("服务器不支持多线程，单线程下载中\n"), std::string::npos) << r.err;
      const bool sized = std::string(name) == "noranges.bin";
      EXPECT_EQ(r.err.find("文件大小：未知\n") == std::string::npos, sized) << r.err;
    }
    EXPECT_EQ(Get({"--engine", engine, server.Url("/empty.bin")}), kGetComplete) << engine;
    const test_output::Captured cut = test_output::Capture([&] {
      return Get({"--engine", engine, server.Url("/short.bin")});
    });
    EXPECT_EQ(cut.status, kGetFailed) << engine;
    EXPECT_NE(cut.err.find("brisklet get: "), std::string::npos) << cut.err;
  }
  EXPECT_EQ(test::Sandbox::ReadFile(Here() / "empty.bin"), "");
  EXPECT_FALSE(std::filesystem::exists(Here() / "short.bin"));
}

// A reader that goes away does not end the download: the file still arrives whole.
TEST_F(GetCommandTest, AReaderThatQuitsDoesNotStopTheDownload) {
  test::TestServer server;
  server.ServeFile("/p.zip", test::BodySource::Pattern(500000));
  for (const char* engine : {"0", "1"}) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    ::close(pipe[0]);  // the reader is gone before the first line
    int status;
    {
      Redirected redirect(pipe[1]);
      status = Get({"--engine", engine, server.Url("/p.zip")});
    }
    ::close(pipe[1]);
    EXPECT_EQ(status, kGetComplete) << engine;
  }
  EXPECT_EQ(test::Sandbox::ReadFile(Here() / "p.zip"), test::PatternOf(500000));
  EXPECT_EQ(test::Sandbox::ReadFile(Here() / "p (1).zip"), test::PatternOf(500000));
}

// On a terminal the status line is drawn until the end, and nothing is read after the job is
// gone (the sanitizers watch the last redraw).
TEST_F(GetCommandTest, ATerminalGetsTheStatusLine) {
  test::TestServer server;
  server.ServeFile("/t.zip", test::BodySource::Pattern(2000000));
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  std::string out;
  std::thread reader([&] { out = ReadAll(master); });  // ends when the terminal closes
  int status;
  for (const char* engine : {"0", "1"}) {
    Redirected redirect(terminal);
    status = Get({"--engine", engine, server.Url("/t.zip")});
    EXPECT_EQ(status, kGetComplete) << engine;
  }
  ::close(terminal);
  reader.join();
  ::close(master);
  EXPECT_NE(out.find("[##############################]"), std::string::npos) << out;
  EXPECT_NE(out.find("下载完成：" + (Here() / "t.zip").string()), std::string::npos) << out;
}

// A share link is resolved by its service, with the password composed as the link input
// window composes it, and the address it gives is downloaded.
TEST_F(GetCommandTest, ShareLinksAreResolvedAndDownloaded) {
  test::TestServer files;
  files.ServeFile("/dl/report.zip", test::BodySource::Pattern(700001));
  const std::string address = files.Url("/dl/report.zip");
  std::vector<std::string> asked;
  std::mutex askedLock;
  test::TestServer baidu;
  baidu.Route("/", [&](const test::Request& r) {
    std::lock_guard lock(askedLock);
    asked.push_back(r.target);
    test::Reply reply;
    reply.body = "<table><tbody><tr><td>report.zip</td><td><a target=\"_blank\" href=\"" + address +
                 "\">点我下载</a></td></tr>  </tbody>";
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    return reply;
  });
  test::TestServer tianyi{test::TestServer::Options{.tls = true}};
  tianyi.Route("/189/api.php", [&](const test::Request& r) {
    std::lock_guard lock(askedLock);
    asked.push_back(r.target);
    std::string escaped;
    for (char c : address) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    test::Reply reply;
    reply.body = R"({"res_code":0,"longDownloadUrl":")" + escaped + R"(","mediaType":1})";
    return reply;
  });
  sandbox_.TrustTestServersInConfig(
      "[services]\nbaidu_parse = 127.0.0.1:" + std::to_string(baidu.Port()) +
      "\ntianyi_api = 127.0.0.1:" + std::to_string(tianyi.Port()) + "\n");
  const std::filesystem::path dir = sandbox_.Root() / "shared";
  EXPECT_EQ(Get({"--dir", dir.string(), "--password", "pw1", "https://pan.baidu.com/s/1Report"}),
            kGetComplete);
  EXPECT_TRUE(test::Sandbox::ReadFile(dir / "report.zip") == test::PatternOf(700001));
  std::filesystem::remove(dir / "report.zip");
  EXPECT_EQ(Get({"--dir", dir.string(), "--password", "pw2", "https://cloud.189.cn/t/abc"}),
            kGetComplete);
  EXPECT_TRUE(test::Sandbox::ReadFile(dir / "report.zip") == test::PatternOf(700001));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], "/?share=1Report&pwd=pw1");
  EXPECT_EQ(asked[1], "/189/api.php?url=https://cloud.189.cn/t/abc&password=pw2");
  // A service that gives no address: the share status, no file.
  EXPECT_EQ(Get({"--dir", dir.string(), "https://WWW.LANZOUX.COM/i0abc"}), kGetShareLink);
}

}  // namespace
}  // namespace brisklet::frontend
