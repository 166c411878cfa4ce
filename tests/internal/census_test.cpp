// Census exports when scratch memory is refused (failure value, untouched
// outputs, nothing left allocated, no allocation for an empty count), and
// on colors chosen to collide in the census hash tables.
#include "reference/census.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "census/sample_colors.h"
#include "frame/color_hash.h"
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

// The first `wanted` colors whose hash at `bits` falls below `below`. They
// fall into the first part of a table of any size (the count's hash set, and
// the census list's table, which grows): the top bits of the product are zero.
std::vector<uint32_t> CollidingColors(size_t wanted, int bits, uint32_t below) {
  std::vector<uint32_t> found;
  for (uint32_t rgb = 0; rgb <= 0xFFFFFFu && found.size() < wanted; ++rgb) {
    if (mqx::ColorHash(rgb, bits) < below) found.push_back(rgb);
  }
  return found;
}

std::vector<uint32_t> PixelsOf(const std::vector<uint32_t>& colors, int32_t count) {
  std::vector<uint32_t> pixels(static_cast<size_t>(count));
  for (size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = (static_cast<uint32_t>(i) << 24) | colors[(i * 7) % colors.size()];
  }
  return pixels;
}

TEST(CensusHash, CollidingColorsStillCountedAndListedExactly) {
  struct Case {
    const char* name;
    int32_t count;    // pixels
    size_t distinct;  // colliding colors among them
    int bits;         // the hash table size the census picks for count pixels
    uint32_t below;
  };
  const Case cases[] = {
      {"one long run of colliding colors", 20000, 20000, 16, 1024},
      {"a few colliding colors, repeated", 20000, 600, 16, 8},
      {"collisions in a small image", 64, 40, 7, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t> colors = CollidingColors(c.distinct, c.bits, c.below);
    ASSERT_EQ(colors.size(), c.distinct);
    const std::vector<uint32_t> pixels = PixelsOf(colors, c.count);
    const uint32_t size = static_cast<uint32_t>(c.count);
    // The list, when the colliding colors use up the probes of the growing
    // table part way and the slot table takes over.
    mqxtest::Guarded<uint32_t> got(size), want(size);
    mqxtest::Guarded<int32_t> gotCounts(size), wantCounts(size);
    EXPECT_EQ(mqxSamplingRGB(pixels.data(), got.data(), gotCounts.data(), c.count),
              mqxref::SamplingRGB(pixels.data(), want.data(), wantCounts.data(), c.count));
    EXPECT_EQ(got.raw(), want.raw());
    EXPECT_EQ(gotCounts.raw(), wantCounts.raw());

    uint32_t palette[256], wantPalette[256];
    EXPECT_EQ(mqxGetPalette(pixels.data(), c.count, palette),
              mqxref::GetPalette(pixels.data(), c.count, wantPalette));
    const size_t n = c.distinct < 256 ? c.distinct : 256;
    EXPECT_TRUE(std::equal(palette, palette + n, wantPalette));

    // The counts, in the hash set of a small census or, once its probes run
    // out, in the bit set.
    EXPECT_EQ(mqxCountRGB(pixels.data(), c.count), static_cast<int32_t>(c.distinct));
    std::vector<uint8_t> row(static_cast<size_t>(c.count) * 3 + 4, 0);
    for (size_t i = 0; i < pixels.size(); ++i) {
      for (int k = 0; k < 3; ++k) row[3 * i + k] = static_cast<uint8_t>(pixels[i] >> (8 * k));
    }
    EXPECT_EQ(VRAMCountColor(row.data(), c.count, 1), static_cast<int32_t>(c.distinct));
  }
}

// The palette stage's census shared out among a team: the lists of the
// parts of the table, merged by first pixel, are the census of the whole, at
// every number of members, for pictures that split (neighbours alike, and
// colors met again far apart; runs of 3 pixels, whose colors outgrow a
// part's first list) and for noise, which does not.
TEST(CensusShared, PartsMergeIntoTheWholeCensus) {
  const int32_t count = (1 << 20) + 777;
  std::vector<uint32_t> alike(static_cast<size_t>(count)), noise(static_cast<size_t>(count)),
      runs(static_cast<size_t>(count));
  uint32_t state = 12345;
  for (size_t i = 0; i < alike.size(); ++i) {
    const uint32_t step = static_cast<uint32_t>(i) / 5 % 90000;  // colors met again
    alike[i] = 0xFF000000u | ((step * 0x010305u) & 0xFFFFFFu);
    state = state * 1664525u + 1013904223u;
    noise[i] = state;
    runs[i] = 0xFF000000u | ((static_cast<uint32_t>(i) / 3 * 0x0B0703u) & 0xFFFFFFu);
  }
  for (const std::vector<uint32_t>* pixels : {&alike, &noise, &runs}) {
    std::vector<uint32_t> want(alike.size());
    std::vector<int32_t> wantCounts(alike.size());
    const int32_t n = mqxref::SamplingRGB(pixels->data(), want.data(), wantCounts.data(), count);
    for (int32_t members = 1; members <= 4; ++members) {
      SCOPED_TRACE(testing::Message() << (pixels == &alike   ? "alike"
                                          : pixels == &noise ? "noise"
                                                             : "runs")
                                      << ", " << members << " members");
      std::vector<int64_t> words(MQX_TEAM_WORDS, 0);
      const mqx::Team team{words.data(), members};
      std::vector<std::thread> others;
      for (int32_t m = 1; m < members; ++m) others.emplace_back([&] { mqx::TeamServe(team); });
      std::vector<uint32_t> got(alike.size() + 1, 0xEEEEEEEEu);  // a guard past the end
      std::vector<int32_t> gotCounts(alike.size(), -7);
      const int32_t listed =
          mqx::SampleColors(pixels->data(), got.data(), gotCounts.data(), count, team);
      mqx::TeamFinish(team, listed);
      for (std::thread& t : others) t.join();
      ASSERT_EQ(listed, n);
      EXPECT_TRUE(std::equal(want.begin(), want.begin() + n, got.begin()));
      EXPECT_TRUE(std::equal(wantCounts.begin(), wantCounts.begin() + n, gotCounts.begin()));
      EXPECT_EQ(got[static_cast<size_t>(n)], 0xEEEEEEEEu);  // nothing written past the list
    }
  }
}

}  // namespace
