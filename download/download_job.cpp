#include "download/download_job.h"

#include <cstring>
#include <system_error>

#include "download/file_name.h"
#include "download/job_state.h"
#include "platform/codepage.h"

namespace brisklet::download {

std::string FileProblem(const std::string& path, int error) {
  // strerror's text is ASCII in the C locale the program runs in.
  return path + ": " + (error != 0 ? std::strerror(error) : "write failed");
}

DownloadJob::DownloadJob(JobSettings settings) : settings_(std::move(settings)) {}

std::string DownloadJob::ChosenName(std::string engineName) const {
  return settings_.fileName.empty() ? engineName : SafeFileName(settings_.fileName);
}

std::string DownloadJob::StateFolder() const {
  if (settings_.stateFolder.empty()) return DefaultStateFolder();
  return settings_.stateFolder.back() == '/' ? settings_.stateFolder : settings_.stateFolder + "/";
}

DownloadJob::~DownloadJob() {
  Stop();
  Wait();
}

void DownloadJob::AddObserver(std::shared_ptr<JobObserver> observer) {
  observers_.push_back(std::move(observer));
}

void DownloadJob::Start() {
  try {
    thread_ = std::thread(&DownloadJob::RunAndFinish, this);
  } catch (const std::system_error&) {
    JobResult failed;
    failed.reason = FailReason::WriteFailed;
    {
      std::lock_guard lock(resultMutex_);
      result_ = failed;
    }
    for (auto& o : observers_) o->OnFinished(failed);
  }
}

void DownloadJob::Stop() {
  stopAsked_ = true;
  stop_ = true;
}

void DownloadJob::Wait() {
  if (thread_.joinable()) thread_.join();
}

JobResult DownloadJob::Result() const {
  std::lock_guard lock(resultMutex_);
  return result_;
}

void DownloadJob::RunAndFinish() {
  JobResult result = Run();
  // A job stopped by its user ends as stopped, also when connections failed as they were cut.
  if (stopAsked_ && result.outcome == Outcome::Failed)
    result = {Outcome::Stopped, FailReason::None, {}, result.fileSize, {}};
  {
    std::lock_guard lock(resultMutex_);
    result_ = result;
  }
  for (auto& o : observers_) o->OnFinished(result);
}

void DownloadJob::EmitProbed(std::int64_t fileSize, const std::string& name) {
  for (auto& o : observers_) o->OnProbed(fileSize, name);
}

void DownloadJob::EmitResumed(std::int64_t already, std::int64_t fileSize) {
  for (auto& o : observers_) o->OnResumed(already, fileSize);
}

void DownloadJob::EmitBytes(std::int64_t done, std::int64_t total) {
  for (auto& o : observers_) o->OnBytes(done, total);
}

void DownloadJob::EmitPieceDone(std::int64_t done, std::int64_t count, std::int64_t fileSize) {
  for (auto& o : observers_) o->OnPieceDone(done, count, fileSize);
}

void DownloadJob::EmitSingleConnection() {
  for (auto& o : observers_) o->OnSingleConnection();
}

}  // namespace brisklet::download
