/*
 * Turns a download job's events into terminal text. Every public entry point takes mutex_, and the
 * *Locked helpers rely on it already being held. Lines go out through Utf8LineLocked: LineLocked
 * converts GBK to UTF-8 first. Before printing, Utf8LineLocked wipes any status line that
 * DrawStatusLocked drew in place. RecentSpeedLocked keeps a short window of byte counts and
 * supplies the speed for both the live status line and the periodic progress line.
 */
#include "frontend/terminal_view.h"

#include <cmath>

#include "download/progress_text.h"
#include "download/window_texts.h"
#include "platform/codepage.h"

namespace brisklet::frontend {

using platform::Gbk;
using platform::GbkToUtf8;

std::string HumanBytes(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (bytes >= 1024 && u < 4) bytes /= 1024, ++u;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
  return buffer;
}

std::string Duration(double seconds) {
  // A negative value or one over 100 hours shows as "--:--". For example, 3725 s gives "1:02:05"
  // and 125 s gives "2:05".
  if (seconds < 0 || seconds > 360000) return "--:--";
  long s = std::lround(seconds);
  char buffer[32];
  if (s >= 3600)
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld", s / 60, s % 60);
  return buffer;
}

void TerminalView::OnProbed(std::int64_t fileSize, const std::string& name) {
  std::lock_guard lock(mutex_);
  total_ = fileSize;
  name_ = name;
  Utf8LineLocked(GbkToUtf8(download::Texts().namePrefix) + name);
  // A negative size means the probe could not tell the size, so the unknown-size text is shown
  // instead.
  if (fileSize >= 0)
    LineLocked(download::Texts().sizePrefix + HumanBytes(fileSize));
  else
    LineLocked(download::Texts().sizePrefix + download::Texts().unknownSize);
}

void TerminalView::OnSingleConnection() {
  std::lock_guard lock(mutex_);
  LineLocked(download::Texts().singleConnection);
}

void TerminalView::OnResumed(std::int64_t already, std::int64_t fileSize) {
  std::lock_guard lock(mutex_);
  resumedFrom_ = already;
  // The count starts at what is already on disk, so the bar starts there too; resumedFrom_ keeps
  // those bytes out of the speed.
  done_ = already;
  LineLocked("resuming: " + std::to_string(already) + " of " + std::to_string(fileSize) +
             " bytes already here");
}

void TerminalView::OnBytes(std::int64_t done, std::int64_t total) {
  std::lock_guard lock(mutex_);
  done_ = done;
  total_ = total;
  // On a terminal every byte report asks for a redraw; DrawStatusLocked drops the ones within 100
  // ms of the last.
  if (tty_) return DrawStatusLocked(false);
  if (done == 0) return;  // nothing to tell yet
  // Without a terminal: one line every few seconds, and the last one when all arrived.
  const auto now = Clock::now();
  const double speed = RecentSpeedLocked(now);
  // Without a terminal, lines come at least 3 s apart, except the one for the complete count.
  // lastFullLine_ makes sure that final line is printed only once.
  if (done != total && now - lastProgressLine_ < std::chrono::seconds(3)) return;
  if (done == total && lastFullLine_) return;
  lastFullLine_ = done == total;
  lastProgressLine_ = now;
  LineLocked(ProgressTextLocked(speed));
}

std::string TerminalView::ProgressTextLocked(double speed) const {
  std::string text = download::Texts().progressPrefix;
  // The min keeps the percentage at or below 100 if done_ ever exceeds total_.
  if (total_ > 0) text += std::to_string(100 * std::min(done_, total_) / total_) + "%  ";
  text += HumanBytes(static_cast<double>(done_)) + "/" +
          (total_ >= 0 ? HumanBytes(static_cast<double>(total_)) : std::string("?")) + "  " +
          HumanBytes(speed) + "/s";
  return text;
}

double TerminalView::RecentSpeedLocked(Clock::time_point now) {
  samples_.push_back({now, done_});
  // At least two samples are kept. The front is dropped while the next sample is over 3 s old, so
  // the window spans a little over 3 s.
  while (samples_.size() > 2 && now - samples_[1].at > std::chrono::seconds(3))
    samples_.pop_front();
  const Sample& first = samples_.front();
  double seconds = std::chrono::duration<double>(now - first.at).count();
  std::int64_t bytes = done_ - first.done;
  // This also covers the first call, where the front sample is the one just added and the span is
  // zero.
  if (seconds < 0.5) {  // too short to tell: the average since the start
    seconds = std::chrono::duration<double>(now - start_).count();
    bytes = done_ - resumedFrom_;
  }
  return seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
}

void TerminalView::OnFinished(const download::JobResult& result) {
  std::lock_guard lock(mutex_);
  // force draws the final bar even inside the 100 ms throttle; the newline that follows leaves it
  // on screen.
  DrawStatusLocked(true);
  if (statusShown_) std::fputs("\n", out_);
  statusShown_ = false;
  // Never limited: how the job ended always reaches the terminal. The window's "saved on the
  // desktop" is not true here: the terminal names the file's path instead.
  const bool complete = result.outcome == download::Outcome::Complete;
  if (complete) Utf8LineLocked("下载完成：" + result.path, outcome_);
  std::string text = download::OutcomeLineOf(result).text;
  if (!complete && !text.empty()) LineLocked(text, outcome_);
  // A taken name is never replaced: the file went under the first free numbered name.
  const std::string saved = result.path.substr(result.path.rfind('/') + 1);
  if (complete && !name_.empty() && saved != name_)
    Utf8LineLocked("已有同名文件，另存为：" + saved, outcome_);
  if (result.outcome == download::Outcome::Stopped) {
    // Whatever stopped it (Ctrl-C, SIGTERM), the user learns what is left and how to go on.
    if (result.kept > 0)
      LineLocked("interrupted: " + std::to_string(result.kept) + " of " +
                     std::to_string(result.fileSize) +
                     " bytes are kept; the same command continues the download",
                 outcome_);
    else
      LineLocked("interrupted: nothing is kept; the same command starts the download again",
                 outcome_);
  }
  if (result.outcome == download::Outcome::Complete) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    // An unknown (negative) size counts as 0. Only this run's bytes count toward the speed: for
    // example, 100 MiB with 40 MiB resumed over 30 s gives 2.0 MiB/s.
    const double size = static_cast<double>(std::max<std::int64_t>(result.fileSize, 0));
    const double fetched = std::max(size - static_cast<double>(resumedFrom_), 0.0);
    Utf8LineLocked(saved + "  " + HumanBytes(size) + "  用时 " + Duration(seconds) + "  平均 " +
                   HumanBytes(seconds > 0 ? fetched / seconds : 0) + "/s  " +
                   std::to_string(result.connections) + " 个连接");
  }
  std::fflush(out_);
}

void TerminalView::Line(const std::string& gbk) {
  std::lock_guard lock(mutex_);
  LineLocked(gbk);
}

void TerminalView::LineLocked(const std::string& gbk, std::FILE* to) {
  Utf8LineLocked(GbkToUtf8(gbk), to);
}

void TerminalView::Utf8LineLocked(const std::string& utf8, std::FILE* to) {
  // The carriage return plus erase-to-end clears the status line, so the new line replaces it.
  if (statusShown_) std::fputs("\r\x1b[K", out_);
  statusShown_ = false;
  // Flushing out_ first keeps the order right when the line goes to a different outcome_ stream.
  std::fflush(out_);
  if (to == nullptr) to = out_;
  std::fprintf(to, "%s\n", utf8.c_str());
  std::fflush(to);
}

void TerminalView::DrawStatusLocked(bool force) {
  auto now = Clock::now();
  if (!tty_ || (!force && now - lastDraw_ < std::chrono::milliseconds(100))) return;
  lastDraw_ = now;
  const double speed = RecentSpeedLocked(now);
  // The bar has 30 cells, computed in 64-bit. For example, 50 of 200 bytes gives 30*50/200 = 7
  // cells, truncated from 7.5.
  int cells = total_ > 0 ? static_cast<int>(30 * std::min(done_, total_) / total_) : 0;
  std::string bar = "[" + std::string(cells, '#') + std::string(30 - cells, '.') + "]";
  // The trailing erase-to-end removes leftovers when this line is shorter than the one before it.
  std::fprintf(out_, "\r%s %s/%s  %s/s  %s%s\x1b[K", bar.c_str(),
               HumanBytes(static_cast<double>(done_)).c_str(),
               total_ > 0 ? HumanBytes(static_cast<double>(total_)).c_str() : "?",
               HumanBytes(speed).c_str(), GbkToUtf8(Gbk("剩余 ")).c_str(),
               speed > 0 && total_ > 0
                   ? Duration(static_cast<double>(total_ - done_) / speed).c_str()
                   : "--:--");
  std::fflush(out_);
  statusShown_ = true;
}

}  // namespace brisklet::frontend
