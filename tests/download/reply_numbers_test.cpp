// The numbers a job reads from a reply's Content-Range: the first byte and the total, or -1
// when the value does not hold one as a plain decimal number.
#include <gtest/gtest.h>

#include <string>

#include "download/range_fetch.h"

namespace brisklet::download {
namespace {

TEST(ContentRangeTest, StartAndTotalAreDecimalNumbersOrNothing) {
  struct Case {
    std::string value;
    std::int64_t start, total;
  } cases[] = {
      {"bytes 0-0/1", 0, 1},
      {"bytes 100-199/5368709120", 100, 5368709120},
      {"bytes 5-9/ 10\r", 5, 10},  // as a header line may leave it
      {"bytes 0-9/*", 0, -1},      // no total named
      {"bytes -0-9/-0", -1, -1},   // a sign is no digit
      {"bytes +5-9/+10", -1, -1},
      {"bytes 5-9/10x", 5, -1},
      {"bytes 5-9/99999999999999999999", 5, -1},  // past 64 bits
      {"5-9/10", -1, 10},                         // no unit: no start
      {"", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ContentRangeStart(c.value), c.start);
    EXPECT_EQ(ContentRangeSize(c.value), c.total);
  }
}

}  // namespace
}  // namespace brisklet::download
