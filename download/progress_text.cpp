/*
 * Turns byte and piece counts into the percentages, bar widths and labels the windows show. Every
 * figure goes through RoundHalfAway and FormatG13, so all of them round and print the same way.
 * Part-file sizes count megabytes of 1,000,000 bytes; the in-place size uses 1,024,000.
 */
#include "download/progress_text.h"

#include <cmath>
#include <cstdio>

#include "download/window_texts.h"

namespace brisklet::download {

double RoundHalfAway(double x) { return std::round(x); }  // std::round rounds halves away from 0

std::string FormatG13(double x) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.13g", x);
  return buffer;
}

std::string SegmentSizeLabel(std::int64_t fileSize) {
  if (fileSize < 0) return Texts().sizePrefix + Texts().unknownSize;
  auto mb = static_cast<std::int64_t>(RoundHalfAway(static_cast<double>(fileSize) / 1000000.0));
  return Texts().sizePrefix + std::to_string(mb) + "MB";
}

namespace {

// Scales 0–100 to 0–320 pixels, so 100% fills kBarWidth, while 99% gives 316.
int BarWidthOf(int percent) { return static_cast<int>(percent * 3.2); }

}  // namespace

SegmentProgress SegmentProgressOf(std::int64_t completed, std::int64_t segmentCount,
                                  std::int64_t fileSize) {
  SegmentProgress p;
  double r =
      segmentCount > 0 ? static_cast<double>(completed) / static_cast<double>(segmentCount) : 0;
  // The value is rounded to two decimals, then truncated: 2 of 3 segments gives 6666.67, which
  // rounds to 6667, becomes 66.67, and shows as 66.
  p.percent = static_cast<int>(RoundHalfAway(r * 100 * 100) / 100);
  double m = RoundHalfAway(static_cast<double>(fileSize) / 1000000.0);
  // The done size is scaled from the rounded megabytes rather than counted, so 250,000,000 bytes
  // at 33% prints 82.5/250MB.
  double d = m / 100 * p.percent;
  p.sizeText = Texts().sizePrefix + FormatG13(d) + "/" + FormatG13(m) + "MB";
  p.percentText = Texts().progressPrefix + std::to_string(p.percent) + "%";
  p.barWidth = BarWidthOf(p.percent);
  return p;
}

int InPlacePercentOf(std::int64_t total, std::int64_t done) {
  double ratio = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0;
  return static_cast<int>(RoundHalfAway(ratio * 100));
}

InPlaceProgress InPlaceProgressOf(std::int64_t total, std::int64_t done) {
  InPlaceProgress p;
  p.percent = InPlacePercentOf(total, done);
  p.barWidth = BarWidthOf(p.percent);
  const double mb = RoundHalfAway(static_cast<double>(total) / 1024000.0);
  p.sizeText = Texts().sizePrefix + (total < 0 ? Texts().unknownSize : FormatG13(mb) + "MB");
  p.percentText = Texts().progressPrefix + std::to_string(p.percent) + "%";
  return p;
}

OutcomeLine OutcomeLineOf(const JobResult& result) {
  const WindowTexts& t = Texts();
  switch (result.outcome) {
    case Outcome::Complete:
      return {t.completed};
    case Outcome::NoFileData:
      return {t.probeFailed, true};
    case Outcome::Stopped:
      return {};
    case Outcome::Failed:
      break;
  }
  // Any failure other than a write failure shows the segment-failed text.
  return {result.reason == FailReason::WriteFailed ? t.writeFailed : t.segmentFailed};
}

}  // namespace brisklet::download
