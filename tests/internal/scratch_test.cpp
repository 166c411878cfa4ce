// The scratch allocator's three ways of getting a block: usable, zeroed where
// promised, covered by the failure seam, and released whichever way it came.
#include "frame/scratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

using Allocate = void* (*)(std::size_t);

struct AllocatorCase {
  const char* name;
  Allocate allocate;
  // Where this is false the test does not look at the initial contents, because nothing is
  // promised about them.
  bool zeroed;
};

const AllocatorCase kAllocators[] = {
    {"plain", mqx::ScratchAllocate, false},
    {"zeroed", mqx::ScratchAllocateZeroed, true},
    {"zeroed huge", mqx::ScratchAllocateZeroedHuge, true},
};

TEST(Scratch, EveryKindOfBlockIsUsableZeroedAsPromisedAndReleased) {
  // A request for 0 bytes must still give a block that is not null and counts as live.
  const std::size_t sizes[] = {0, 1, 4096, (std::size_t{2} << 20) + 3, std::size_t{33} << 20};
  for (const AllocatorCase& c : kAllocators) {
    for (std::size_t bytes : sizes) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << bytes << " bytes");
      uint8_t* block = static_cast<uint8_t*>(c.allocate(bytes));
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
      // The live count is shared by all allocators, so exactly 1 also shows that the block of the
      // previous round was given back.
      EXPECT_EQ(mqx::testing::LiveScratchBlocks(), 1);
      // With 0 bytes there is nothing to probe, and bytes - 1 would wrap around to the largest
      // size_t.
      if (bytes > 0) {
        // First, middle and last byte: zero where promised, and writable.
        const std::size_t probes[] = {0, bytes / 2, bytes - 1};
        // All probes are read before the first one is written. For a 1-byte block all three are
        // offset 0, so a combined loop would find its own 0xA5 on the second pass.
        for (std::size_t at : probes) {
          if (c.zeroed) {
            EXPECT_EQ(block[at], 0) << "at " << at;
          }
        }
        for (std::size_t at : probes) block[at] = 0xA5;
      }
      mqx::ScratchRelease(block);
      EXPECT_EQ(mqx::testing::LiveScratchBlocks(), 0);
    }
  }
  mqx::ScratchRelease(nullptr);
  EXPECT_EQ(mqx::testing::LiveScratchBlocks(), 0);
}

#if defined(__linux__)
TEST(Scratch, HugeBlocksStartOnATwoMebibyteBoundary) {
  void* block = mqx::ScratchAllocateZeroedHuge(std::size_t{16} << 20);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (std::size_t{2} << 20), 0u);
  mqx::ScratchRelease(block);
}
#endif

TEST(Scratch, TheFailureSeamRefusesEveryKind) {
  for (const AllocatorCase& c : kAllocators) {
    SCOPED_TRACE(c.name);
    mqx::testing::FailAllocationsAfter(1);
    void* granted = c.allocate(100);
    EXPECT_NE(granted, nullptr);
    EXPECT_EQ(c.allocate(std::size_t{4} << 20), nullptr);
    // The refused request counts as an attempt too: one granted plus one refused. Each round
    // expects 2 again, so arming the seam has to restart the count.
    EXPECT_EQ(mqx::testing::ScratchAttempts(), 2);
    // The seam is global state, so it is disarmed before the test ends.
    mqx::testing::FailAllocationsAfter(-1);
    mqx::ScratchRelease(granted);
    // Only the granted block is released, so 0 here also shows that the refused request was not
    // counted as live.
    EXPECT_EQ(mqx::testing::LiveScratchBlocks(), 0);
  }
}

}  // namespace
