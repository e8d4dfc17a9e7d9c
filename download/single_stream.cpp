// The fallback of both engines for a server that gives no size or ignores ranges: one
// connection streams the whole body into the job's temporary file.
#include <cerrno>

#include "download/download_job.h"
#include "download/job_pieces.h"
#include "download/job_state.h"
#include "download/range_fetch.h"
#include "download/write_buffer.h"
#include "platform/fs/file.h"

namespace brisklet::download {

JobResult DownloadJob::StreamSingle(const std::string& name, std::int64_t sizeHint, bool announce) {
  namespace http = platform::http;
  JobResult failed{Outcome::Failed, FailReason::WriteFailed, {}, sizeHint, {}};
  std::string folder = settings_.saveFolder;
  if (!EnsureFolder(folder)) {
    failed.detail = FileProblem(folder, errno);
    return failed;
  }
  const std::string temp = TemporaryPath(folder, UniqueTag());
  platform::fs::File file = platform::fs::File::CreateNew(temp);
  if (!file.IsOpen()) {
    failed.detail = FileProblem(temp, file.LastError());
    return failed;
  }
  if (announce) EmitProbed(sizeHint, name);
  EmitSingleConnection();

  const http::TransferOptions options = RequestOptions(settings_, StreamHeaders(settings_.url));
  std::int64_t length = -1;  // the reply's Content-Length, when it has one
  std::string refused;
  auto onHeaders = [&](const http::TransferResult& head) {
    if (head.status < 200 || head.status >= 300)
      refused = TransferProblem(head);
    else if (!IsIdentityCoding(head.Header("Content-Encoding")))
      refused =
          "the server sent the file with the content coding " + head.Header("Content-Encoding");
    length = ContentRangeSize("/" + head.Header("Content-Length"));
    return refused.empty();
  };
  WriteBuffer buffer(file, 0);
  std::int64_t done = 0;
  bool writeFailed = false;
  auto onBody = [&](const std::uint8_t* data, std::size_t n) {
    if (!buffer.Add(data, n)) {
      writeFailed = true;
      return false;
    }
    done += static_cast<std::int64_t>(n);
    EmitBytes(done, length);
    return true;
  };
  const http::TransferResult r = http::Transfer(options, onBody, onHeaders, &StopFlag());
  if (!buffer.Flush()) writeFailed = true;
  const int fileError = file.LastError();

  JobResult result{Outcome::Failed, FailReason::PieceGaveUp, {}, done, {}};
  if (Stopping()) {
    result = {Outcome::Stopped, FailReason::None, {}, done, {}};
  } else if (writeFailed) {
    result.reason = FailReason::WriteFailed;
    result.detail = FileProblem(temp, fileError);
  } else if (!refused.empty()) {
    result.detail = refused;
  } else if (!r.ok()) {
    result.detail = TransferProblem(r) + " after " + std::to_string(done) + " bytes";
  } else if (length >= 0 && done != length) {
    result.detail =
        "the server sent " + std::to_string(done) + " of its " + std::to_string(length) + " bytes";
  } else if (std::string problem =
                 ChecksumProblem(file, settings_.checksumAlgorithm, settings_.checksumHex);
             !problem.empty()) {
    result.reason = FailReason::ChecksumMismatch;
    result.detail = problem;
  } else {
    const Placed placed = PlaceJobFile(file, temp, folder, name);
    result.reason = FailReason::WriteFailed;
    if (placed.error == 0) {
      if (file.Close()) return {Outcome::Complete, FailReason::None, placed.path, done, {}, 1};
      result.detail = FileProblem(placed.path, file.LastError());
      platform::fs::RemoveFile(placed.path);  // ours, and not known to be whole
      return result;
    }
    result.detail = FileProblem(PathInFolder(folder, name), placed.error);
  }
  (void)file.Close();
  platform::fs::RemoveFile(temp);
  return result;
}

}  // namespace brisklet::download
