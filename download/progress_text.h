#pragma once
// The numbers and texts the download windows show, as pure functions. Texts are GBK.
// Rounding for display is half away from zero; doubles print as "%.13g" prints them.
#include <cstdint>
#include <string>

#include "download/download_job.h"

namespace brisklet::download {

inline constexpr int kBarWidth = 320;  // pixels of a full progress bar

double RoundHalfAway(double x);
std::string FormatG13(double x);

// Engine 0, after the probe: "文件大小：" + round(fileSize / 1,000,000) + "MB"; "文件大小：未知"
// when the size is unknown (negative).
std::string SegmentSizeLabel(std::int64_t fileSize);

// Engine 0, after a segment completed.
struct SegmentProgress {
  int percent = 0;          // whole percentage: r × 100 rounded to 2 decimals, truncated
  int barWidth = 0;         // percent × 3.2, truncated
  std::string sizeText;     // 标签EX2: "文件大小：" + d + "/" + m + "MB"
  std::string percentText;  // 标签EX3: "下载进度：" + percent + "%"
};
SegmentProgress SegmentProgressOf(std::int64_t completed, std::int64_t segmentCount,
                                  std::int64_t fileSize);

// Engine 1, on every progress event.
struct InPlaceProgress {
  int percent = 0;
  int barWidth = 0;
  std::string sizeText;  // "文件大小：" + round(total / 1,024,000) + "MB", or "文件大小：未知"
  std::string percentText;  // "下载进度：" + percent + "%"
};
InPlaceProgress InPlaceProgressOf(std::int64_t total, std::int64_t done);
int InPlacePercentOf(std::int64_t total, std::int64_t done);

// The text that tells how a job ended (the last line of `brisklet get`, and engine 0's window:
// on 标签EX1 when there was no file data, else on 标签EX3). Empty for a stopped job.
struct OutcomeLine {
  std::string text;
  bool onNameLabel = false;
};
OutcomeLine OutcomeLineOf(const JobResult& result);

}  // namespace brisklet::download
