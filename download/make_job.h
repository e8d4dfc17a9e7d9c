#pragma once
// The job of an engine, as every caller makes one: the download windows, `brisklet get` and
// the tests. Needs no window: a terminal program makes its jobs here.
#include <memory>

#include "download/download_job.h"
#include "pool/worker_pool.h"

namespace brisklet::download {

// The engine's job, not yet started (`pool` is needed by engine 0 only).
std::unique_ptr<DownloadJob> MakeJob(Engine engine, JobSettings settings, pool::WorkerPool* pool);

}  // namespace brisklet::download
