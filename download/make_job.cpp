/*
 * Builds a DownloadJob from the settings and an engine: Engine::InPlace gets an in-place download,
 * and every other value gets a part-file download running on `*pool`.
 */
#include "download/make_job.h"

#include "download/in_place_download.h"
#include "download/part_file_download.h"

namespace brisklet::download {

std::unique_ptr<DownloadJob> MakeJob(Engine engine, JobSettings settings, pool::WorkerPool* pool) {
  if (engine == Engine::InPlace)
    return std::make_unique<DownloadJob>(std::move(settings), std::make_unique<InPlaceDownload>());
  return std::make_unique<DownloadJob>(std::move(settings),
                                       std::make_unique<PartFileDownload>(*pool));
}

}  // namespace brisklet::download
