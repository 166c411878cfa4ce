// Census exports when scratch memory is refused: failure value, untouched
// outputs, nothing left allocated; and no allocation at all for an empty count.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "frame/scratch.h"
#include "mqxReduce.h"
#include "support/guarded.h"

namespace {

namespace seam = mqx::testing;

class CensusScratch : public ::testing::Test {
 protected:
  void TearDown() override { seam::FailAllocationsAfter(-1); }
};

const std::vector<uint32_t> kPixels = {0xFF000001u, 0x00000002u, 0xFF000001u, 0x80FFFFFFu};

TEST_F(CensusScratch, RefusedAllocationFailsCleanly) {
  seam::FailAllocationsAfter(0);
  EXPECT_EQ(mqxCountRGB(kPixels.data(), 4), 0);
  EXPECT_EQ(seam::LiveScratchBlocks(), 0);

  mqxtest::Guarded<uint32_t> colors(4);
  mqxtest::Guarded<int32_t> counts(4);
  const auto colorsBefore = colors.raw();
  const auto countsBefore = counts.raw();
  EXPECT_EQ(mqxSamplingRGB(kPixels.data(), colors.data(), counts.data(), 4), 0);
  EXPECT_EQ(colors.raw(), colorsBefore);
  EXPECT_EQ(counts.raw(), countsBefore);
  EXPECT_EQ(seam::LiveScratchBlocks(), 0);
  EXPECT_EQ(seam::ScratchAttempts(), 2);
}

TEST_F(CensusScratch, SuccessReleasesEverything) {
  seam::FailAllocationsAfter(-1);
  EXPECT_EQ(mqxCountRGB(kPixels.data(), 4), 3);
  mqxtest::Guarded<uint32_t> colors(4);
  mqxtest::Guarded<int32_t> counts(4);
  EXPECT_EQ(mqxSamplingRGB(kPixels.data(), colors.data(), counts.data(), 4), 3);
  EXPECT_EQ(seam::LiveScratchBlocks(), 0);
}

TEST_F(CensusScratch, EmptyCountAllocatesNothing) {
  seam::FailAllocationsAfter(-1);
  mqxtest::Guarded<uint32_t> colors(1);
  mqxtest::Guarded<int32_t> counts(1);
  uint32_t palette[256];
  EXPECT_EQ(mqxCountRGB(kPixels.data(), 0), 0);
  EXPECT_EQ(mqxSamplingRGB(kPixels.data(), colors.data(), counts.data(), 0), 0);
  EXPECT_EQ(mqxGetPalette(kPixels.data(), 4, palette), 2);  // never uses the heap
  EXPECT_EQ(mqxSearchARGB(kPixels.data(), 2, 2, 2, 2), 1);
  EXPECT_EQ(seam::ScratchAttempts(), 0);
}

}  // namespace
