/*
 * Checks the planning functions the engines use: how a file size and thread count become numbered
 * segment tasks and their 24-byte record, how a file is cut into mebibyte blocks, and how a typed
 * thread count is clamped. Each case pins exact boundaries and also sums the pieces' lengths
 * against the file size, so every byte is planned exactly once.
 */
#include <gtest/gtest.h>

#include "download/block_plan.h"
#include "download/segment_plan.h"
#include "download/thread_count.h"

namespace brisklet::download {
namespace {

// With enough bytes the stride is the file size over the threads plus one: for 5 GiB and 8 threads
// that is 671088641, so the eighth task starts at 7 × 671088641 = 4697620487; small files fall
// back to the minimum stride, and the last task always ends at the file size itself.
TEST(SegmentPlan, CutsFilesAsTheExamplesShow) {
  struct Case {
    std::int64_t fileSize;
    int threads;
    std::vector<SegmentTask> first;  // the plan's first tasks
    SegmentTask last;
    std::int64_t count;
  } cases[] = {
      {1000000,
       32,
       {{0, 1, 131072}, {131073, 2, 262145}, {262146, 3, 393218}},
       {917511, 8, 1000000},
       8},
      {104857600, 32, {{0, 1, 3276800}, {3276801, 2, 6553601}}, {101580831, 32, 104857600}, 32},
      {131072, 32, {}, {0, 1, 131072}, 1},
      {131074, 32, {{0, 1, 131072}}, {131073, 2, 131074}, 2},
      {131073, 32, {{0, 1, 131072}}, {131073, 2, 131073}, 2},
      {0, 32, {}, {0, 1, 0}, 1},
      // Past 4 GiB: 64-bit sizes, one segment per thread.
      {(std::int64_t{5} << 30), 8, {{0, 1, 671088640}}, {4697620487, 8, 5368709120}, 8},
  };
  for (const auto& c : cases) {
    auto plan = PlanSegments(c.fileSize, PlanSegmentSize(c.fileSize, c.threads));
    ASSERT_EQ(static_cast<std::int64_t>(plan.size()), c.count) << c.fileSize;
    for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(plan[i], c.first[i]) << c.fileSize;
    EXPECT_EQ(plan.back(), c.last) << c.fileSize;
    std::int64_t covered = 0;
    for (const auto& t : plan) covered += SegmentLength(t, c.fileSize);
    EXPECT_EQ(covered, c.fileSize) << c.fileSize;  // every byte exactly once
  }
}

// Three full strides of 131073 reach exactly 393219, so a fourth task still exists but starts and
// ends there with length zero.
TEST(SegmentPlan, TheEmptyLastSegmentHasNoByteToFetch) {
  auto plan = PlanSegments(131073 * 3, kMinSegmentSize);
  ASSERT_EQ(plan.size(), 4u);
  EXPECT_EQ(plan.back(), (SegmentTask{393219, 4, 393219}));
  EXPECT_EQ(SegmentLength(plan.back(), 131073 * 3), 0);
  EXPECT_EQ(SegmentLength(plan[2], 131073 * 3), 131073);
}

// Zero or negative thread counts plan as one thread: one segment for the whole file; small
// files keep the minimum segment whatever the count.
TEST(SegmentPlan, ThreadCountsBelowOneCountAsOneAndSmallFilesKeepTheMinimum) {
  EXPECT_EQ(PlanSegmentSize(1 << 30, 0), std::int64_t{1} << 30);
  EXPECT_EQ(PlanSegmentSize(1 << 30, -5), std::int64_t{1} << 30);
  EXPECT_EQ(PlanSegmentSize(1000, 32), kMinSegmentSize);
}

// Start fills bytes 0 to 7 and the number byte 8, both low byte first; the end begins at byte 16,
// so the 1 above bit 32 of 5 << 30 lands in byte 20. Any other length decodes to nothing.
TEST(SegmentPlan, TaskDataIsTwentyFourLittleEndianBytes) {
  SegmentTask t{0x0102030405060708, 2, std::int64_t{5} << 30};
  Bytes b = EncodeSegmentTask(t);
  ASSERT_EQ(b.size(), 24u);
  EXPECT_EQ(b[0], 0x08);
  EXPECT_EQ(b[7], 0x01);
  EXPECT_EQ(b[8], 2);
  EXPECT_EQ(b[20], 1);  // 5 << 30 = 0x1_4000_0000
  EXPECT_EQ(DecodeSegmentTask(b), t);
  EXPECT_EQ(DecodeSegmentTask(Bytes(23)), std::nullopt);
}

// Every block but the last spans 1048576 bytes, with its end one before the next start; the last
// ends at the file size, so 4 GiB + 1 byte needs a 4097th block of one byte.
TEST(BlockPlan, CutsFilesIntoMebibyteBlocks) {
  struct Case {
    std::int64_t fileSize;
    std::int64_t count;
    std::vector<BlockRange> ranges;
  } cases[] = {
      {5000000,
       5,
       {{0, 1048575},
        {1048576, 2097151},
        {2097152, 3145727},
        {3145728, 4194303},
        {4194304, 5000000}}},
      {1048576, 1, {{0, 1048576}}},
      {1048577, 2, {{0, 1048575}, {1048576, 1048577}}},
      {(std::int64_t{4} << 30) + 1, 4097, {}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(BlockCount(c.fileSize), c.count) << c.fileSize;
    for (std::size_t i = 0; i < c.ranges.size(); ++i)
      EXPECT_EQ(BlockOf(static_cast<std::int64_t>(i) + 1, c.fileSize), c.ranges[i]) << c.fileSize;
    std::int64_t covered = 0;
    for (std::int64_t n = 1; n <= c.count; ++n) covered += BlockLength(n, c.fileSize);
    EXPECT_EQ(covered, c.fileSize);
  }
  EXPECT_EQ(BlockOf(4097, (std::int64_t{4} << 30) + 1),
            (BlockRange{std::int64_t{4} << 30, (std::int64_t{4} << 30) + 1}));
  // Both cases give the smaller of the asked count and the block count.
  EXPECT_EQ(ThreadLimit(32, 3), 3);
  EXPECT_EQ(ThreadLimit(32, 5000), 32);
}

// Zero and negatives fall back to 32, counts above 128 are cut to 128, and counts in between are
// kept.
TEST(ThreadCount, EveryTypedCountBecomesASoundOne) {
  struct Case {
    long long typed;
    int used;
  } cases[] = {{0, 32},           {-5, 32},           {1, 1}, {8, 8}, {128, 128}, {129, 128},
               {2147483647, 128}, {-2147483648LL, 32}};
  for (auto c : cases) EXPECT_EQ(UsableThreadCount(c.typed), c.used) << c.typed;
}

}  // namespace
}  // namespace brisklet::download
