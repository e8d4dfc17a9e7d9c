// brisklet-server: the maker's services for many users. One line per request on stdout.
//
//   brisklet-server [--config FILE]     (default /etc/brisklet-server.conf)
//
// Ends on SIGTERM or SIGINT after the listeners have stopped. Exit status 0 on a clean stop,
// 1 when the configuration cannot be used or an address cannot be bound, 2 for a bad command
// line.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/whole_file.h"
#include "server/maker_server.h"
#include "server/server_config.h"

namespace {

void Log(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brisklet::server;
  std::string path = "/etc/brisklet-server.conf";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--config" && i + 1 < argc) {
      path = argv[++i];
    } else {
      std::fprintf(stderr, "usage: brisklet-server [--config FILE]\n");
      return arg == "--help" ? 0 : 2;
    }
  }
  const auto text = brisklet::platform::ReadWholeFile(path);
  if (!text) {
    std::fprintf(stderr, "brisklet-server: cannot read %s\n", path.c_str());
    return 1;
  }
  std::string error;
  const auto config = ParseServerConfig(*text, error);
  if (!config) {
    std::fprintf(stderr, "brisklet-server: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  // The signals are taken by sigwait below, not by the listener threads started after this.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // Every open connection is a descriptor: allow as many as the system lets this process have.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  std::shared_ptr<MakerStore> store;
  if (config->redis) store = std::make_shared<RedisStore>(*config->redis, config->pictureTtl, Log);
  auto service = std::make_shared<MakerService>(config->content, store);
  std::vector<std::unique_ptr<MakerServer>> servers;
  for (const auto* listen : {&config->plain, &config->tls}) {
    if (!*listen) continue;
    auto server = std::make_unique<MakerServer>(service, Log);
    if (!server->Start(**listen)) {
      std::fprintf(
          stderr, "brisklet-server: cannot listen on %s:%u%s\n", (*listen)->host.c_str(),
          static_cast<unsigned>((*listen)->port),
          (*listen)->certFile.empty() ? "" : " (or the certificate or key cannot be loaded)");
      return 1;
    }
    Log("listening on " + server->Origin());
    if ((*listen)->anyHost) Log("server_names is empty: requests for any Host are answered");
    servers.push_back(std::move(server));
  }
  int signal = 0;
  sigwait(&stop, &signal);
  Log("stopping");
  for (auto& server : servers) server->Stop();
  return 0;
}
