#pragma once
// The two download windows: engine 0's DownloadWindow and engine 1's CompatDownloadWindow, each
// made with its controls and handlers, ready for OpenWindowModal. The start button makes the
// engine's job and starts it; the window is one observer of the job and turns its events into
// the window's texts, widths and sound, on the window's thread.
//
// Whoever opens a window hands in what it needs from outside (the pool, the thread-count
// setting, the settings window, the completion sound): the windows know no front end.
// Closing a window stops its job, and freeing it waits for the job's threads, so no thread
// outlives the window it reports to.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/download_job.h"
#include "platform/ui/window.h"
#include "pool/worker_pool.h"

namespace brisklet::download {

struct WindowServices {
  pool::WorkerPool* pool = nullptr;  // engine 0's segment tasks; must outlive the window
  // On creation: the thread count to use (the settings file's); empty: JobSettings::threads.
  std::function<int()> readThreadCount;
  std::function<void()> openSettings;         // the settings button
  std::function<void()> playCompletionSound;  // on completion; any thread
  // When the start button is pressed, before the job starts, on the window's thread.
  std::function<void(platform::Window&, const std::string& address)> onStart;
  std::vector<std::shared_ptr<JobObserver>> observers;  // more observers of the job
  int closeDelayMs = 3000;  // the last text stays this long before the window closes
};

platform::WindowDef DownloadWindowDef(Engine engine);

// `job` holds the address, the folders and the persistence; its thread count is replaced by
// readThreadCount's when that is given.
std::unique_ptr<platform::Window> MakeDownloadWindow(Engine engine, JobSettings job,
                                                     WindowServices services);

}  // namespace brisklet::download
