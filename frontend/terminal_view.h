#pragma once
// `brisklet get`'s view of its job: an observer that draws the job's events on the terminal.
// Lines for the name, the size, a fetch over one connection, the outcome with the file's path
// and the name used when the file's own was taken (every outcome text, whatever else is
// limited);
// on a terminal a status line (bar, bytes, speed over the last seconds, time left) redrawn at
// most ten times a second, and without one a progress line (percent, bytes, speed) every few
// seconds; at the end a summary line (name, size, time, average speed, connections). Sizes are
// in binary units (KiB, MiB) throughout. Texts are printed in UTF-8.
// A failed write (a reader that went away) is ignored: the download goes on.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "download/download_job.h"

namespace brisklet::frontend {

class TerminalView : public download::JobObserver {
 public:
  // Progress (the name, the size, the status or progress lines) goes to `out`, drawn as a
  // status line when `tty`; how the job ended goes to `outcome` (the same stream or another).
  TerminalView(std::FILE* out, bool tty, std::FILE* outcome)
      : out_(out), outcome_(outcome), tty_(tty) {}
  TerminalView(std::FILE* out, bool tty) : TerminalView(out, tty, out) {}

  void OnProbed(std::int64_t fileSize, const std::string& name) override;
  void OnResumed(std::int64_t already, std::int64_t fileSize) override;
  void OnBytes(std::int64_t done, std::int64_t total) override;
  void OnSingleConnection() override;
  void OnFinished(const download::JobResult& result) override;

  // A line of its own (GBK), above the status line.
  void Line(const std::string& gbk);

 private:
  using Clock = std::chrono::steady_clock;
  void LineLocked(const std::string& gbk, std::FILE* to = nullptr);
  void Utf8LineLocked(const std::string& utf8, std::FILE* to = nullptr);
  void DrawStatusLocked(bool force);
  // Bytes a second over the last few seconds (since the start before that).
  double RecentSpeedLocked(Clock::time_point now);
  std::string ProgressTextLocked(double speed) const;

  std::FILE* const out_;
  std::FILE* const outcome_;
  const bool tty_;
  std::mutex mutex_;
  std::int64_t done_ = 0, total_ = 0;
  std::int64_t resumedFrom_ = 0;  // bytes an earlier run left: not part of the speed
  std::string name_;              // UTF-8, as on disk: the name the probe gave
  const Clock::time_point start_ = Clock::now();
  Clock::time_point lastDraw_{};
  Clock::time_point lastProgressLine_{};
  bool lastFullLine_ = false;
  bool statusShown_ = false;
  struct Sample {
    Clock::time_point at;
    std::int64_t done;
  };
  std::deque<Sample> samples_;  // the last few seconds of byte counts
};

// "1.5 MiB", "--:--" and the like, for the status line.
std::string HumanBytes(double bytes);
std::string Duration(double seconds);

}  // namespace brisklet::frontend
