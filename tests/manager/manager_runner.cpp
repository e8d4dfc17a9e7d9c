// A program that downloads through a JobManager with its history, as the tray or `brisklet get`
// will: for the test that kills it with SIGKILL mid-download and restarts from the history.
// Usage: manager_runner HISTORY ENGINE URL — adds URL (into the desktop folder), prints the
// job's id and a line break once it runs, and runs until killed.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "download/make_job.h"
#include "manager/job_manager.h"
#include "platform/http/http_transfer.h"
#include "platform/paths.h"
#include "pool/worker_pool.h"

using namespace brisklet;

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  platform::http::GlobalInit();
  pool::WorkerPool pool;
  manager::ManagerOptions options;
  options.historyPath = argv[1];
  options.onHistoryProblem = [](const std::string& problem) {
    ::fprintf(stderr, "%s\n", problem.c_str());
    ::_exit(3);
  };
  manager::JobManager jobs(
      [&](download::Engine engine, download::JobSettings settings) {
        return download::MakeJob(engine, std::move(settings), &pool);
      },
      options);
  download::JobSettings s;
  s.url = argv[3];  // ASCII
  s.saveFolder = platform::DesktopFolder();
  s.cacheFolder = platform::CacheFolder();
  s.threads = 4;
  s.nameFromServer = true;
  const std::string id = jobs.Add(s, static_cast<download::Engine>(::atoi(argv[2])));
  ::printf("%s\n", id.c_str());
  ::fflush(stdout);
  for (;;) ::pause();
}
