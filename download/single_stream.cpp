// The fallback of both engines for a server that gives no size or ignores ranges: one
// connection streams the whole body into the job's temporary file.
#include <cerrno>

#include "download/download_job.h"
#include "download/file_placing.h"
#include "download/job_state.h"
#include "download/range_fetch.h"
#include "download/request_headers.h"
#include "download/write_buffer.h"
#include "platform/fs/file.h"

namespace brisklet::download {

// Creates a new temporary file in the save folder, streams the whole body into it, checks the
// digest, then places it under its name; sizeHint is only reported, never checked.
JobResult DownloadJob::StreamSingle(const std::string& name, std::int64_t sizeHint, bool announce) {
  std::string folder = settings_.saveFolder;
  if (!EnsureFolder(folder)) return JobResult::FailedBy(Fault::Write(folder, errno), sizeHint);
  const std::string temp = TemporaryPath(folder, UniqueTag());
  platform::fs::File file = platform::fs::File::CreateNew(temp);
  if (!file.IsOpen()) return JobResult::FailedBy(Fault::Write(temp, file.LastError()), sizeHint);
  if (announce) EmitProbed(sizeHint, name);
  EmitSingleConnection();

  std::int64_t done = 0;
  // StreamInto raises done even when it fails, so every result below carries the bytes that
  // arrived.
  Fault fault = StreamInto(file, temp, done);
  // A stop ends the transfer without a fault, so this test keeps a stopped job from checksumming
  // and placing a partial file.
  if (!fault && !Stopping()) {
    std::string problem = ChecksumProblem(file, settings_.checksumAlgorithm, settings_.checksumHex);
    if (!problem.empty()) fault = {FailReason::ChecksumMismatch, std::move(problem)};
  }
  if (!fault && !Stopping()) {
    const Placed placed = PlaceJobFile(file, temp, folder, name);
    if (placed.error != 0) {
      fault = Fault::Write(PathInFolder(folder, name), placed.error);
    } else {
      // The file already has its final name here, so a failed close removes the placed file, not
      // the temporary one.
      if (file.Close()) return JobResult::Completed(placed.path, done, 1);
      platform::fs::RemoveFile(placed.path);  // ours, and not known to be whole
      return JobResult::FailedBy(Fault::Write(placed.path, file.LastError()), done);
    }
  }
  (void)file.Close();
  platform::fs::RemoveFile(temp);
  // A stop is reported as stopped even when the cut transfer also left a fault.
  if (Stopping()) return JobResult::StoppedWith(done);
  return JobResult::FailedBy(std::move(fault), done);
}

Fault DownloadJob::StreamInto(platform::fs::File& file, const std::string& temp,
                              std::int64_t& done) {
  namespace http = platform::http;
  const http::TransferOptions options = RequestOptions(settings_, StreamHeaders(settings_.url));
  std::int64_t length = -1;  // the reply's Content-Length, when it has one
  std::string refused;
  auto onHeaders = [&](const http::TransferResult& head) {
    if (head.status < 200 || head.status >= 300)
      refused = TransferProblem(head);
    else if (!IsIdentityCoding(head.Header("Content-Encoding")))
      refused =
          "the server sent the file with the content coding " + head.Header("Content-Encoding");
    // Prefixing "/" lets the Content-Range size parser read the length; a refused reply sets it
    // too, but returns before it is compared.
    length = ContentRangeSize("/" + head.Header("Content-Length"));
    return refused.empty();
  };
  WriteBuffer buffer(file, 0);
  bool writeFailed = false;
  std::int64_t reported = 0;
  auto report = [&] {  // the bytes in the file, not those waiting in the buffer
    // Counts only bytes written: with done 10000 and 4096 still buffered, 5904 is reported, and
    // only when it grew.
    const std::int64_t onDisk = done - static_cast<std::int64_t>(buffer.Pending());
    if (onDisk > reported) EmitBytes(reported = onDisk, length);
  };
  auto onBody = [&](const std::uint8_t* data, std::size_t n) {
    // Take can make the transfer wait for the rate limit; false ends the transfer.
    if (!limit_.Take(static_cast<std::int64_t>(n), &StopFlag())) return false;
    if (!buffer.Add(data, n)) {
      writeFailed = true;
      return false;
    }
    done += static_cast<std::int64_t>(n);
    report();
    return true;
  };
  const http::TransferResult r = http::Transfer(options, onBody, onHeaders, &StopFlag());
  // Flushing after any transfer result puts the bytes already received into the file, and the
  // report after it sends the final count.
  if (!buffer.Flush())
    writeFailed = true;
  else
    report();
  // A failed write aborted the transfer itself, so it is named before the refusal or transfer
  // error it caused.
  if (writeFailed) return Fault::Write(temp, file.LastError());
  if (!refused.empty()) return {FailReason::PieceGaveUp, refused};
  if (!r.ok())
    return {FailReason::PieceGaveUp,
            TransferProblem(r) + " after " + std::to_string(done) + " bytes"};
  // With no length (-1) a short body cannot be told; 1000 of 2000 bytes gives "the server sent
  // 1000 of its 2000 bytes".
  if (length >= 0 && done != length)
    return {FailReason::PieceGaveUp, "the server sent " + std::to_string(done) + " of its " +
                                         std::to_string(length) + " bytes"};
  return {};
}

}  // namespace brisklet::download
