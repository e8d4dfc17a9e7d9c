#include "download/make_job.h"

#include "download/in_place_download.h"
#include "download/part_file_download.h"

namespace brisklet::download {

std::unique_ptr<DownloadJob> MakeJob(Engine engine, JobSettings settings, pool::WorkerPool* pool) {
  if (engine == Engine::InPlace) return std::make_unique<InPlaceDownload>(std::move(settings));
  return std::make_unique<PartFileDownload>(std::move(settings), *pool);
}

}  // namespace brisklet::download
