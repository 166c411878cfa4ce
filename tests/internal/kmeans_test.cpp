// The k-means refinement on a team: chunks of the census in cell order, each
// assigned by its own call, against the plain model at 1 to 4 members.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <thread>
#include <unordered_set>
#include <vector>

#include "frame/team.h"
#include "mqxReduce.h"
#include "reduce/refine/kmeans.h"
#include "reference/refine.h"

namespace {

TEST(KMeansTeam, ThePlainModelsPaletteAtAnyNumberOfMembers) {
  // Distinct colors, half of them crowded into a few cells (so that chunk
  // bounds fall between heavy cells) and half spread over the cube.
  std::mt19937 rng(11);
  std::vector<uint32_t> colors;
  std::vector<int32_t> weights;
  std::unordered_set<uint32_t> seen;
  while (colors.size() < 40000) {
    const uint32_t c =
        colors.size() % 2 == 0 ? (0x402010u + (rng() & 0x1F3F3Fu)) & 0xFFFFFFu : rng() & 0xFFFFFFu;
    if (!seen.insert(c).second) continue;
    colors.push_back(c);
    weights.push_back(static_cast<int32_t>(1 + rng() % 50));
  }
  const int32_t n = static_cast<int32_t>(colors.size());
  // One color 16 times: every entry but the first is empty in the first
  // round and moves to the colors of largest error; and the model's own
  // seeds of 200 entries.
  const std::vector<std::vector<uint32_t>> starts = {std::vector<uint32_t>(16, 0x808080u),
                                                     mqxref::SplitSeeds(colors, weights, 200)};
  for (const std::vector<uint32_t>& start : starts) {
    std::vector<uint32_t> want = start;
    mqxref::RefineByKMeans(colors, weights, &want);
    for (int32_t members = 1; members <= 4; ++members) {
      SCOPED_TRACE(testing::Message() << start.size() << " entries, " << members << " members");
      std::vector<int64_t> words(MQX_TEAM_WORDS, 0);
      const mqx::Team team{words.data(), members};
      std::vector<std::thread> others;
      for (int32_t m = 1; m < members; ++m) others.emplace_back([&] { mqx::TeamServe(team); });
      std::vector<uint32_t> got = start;
      const bool done = mqx::RefineByKMeans(colors.data(), weights.data(), n, got.data(),
                                            static_cast<int32_t>(got.size()), team);
      mqx::TeamFinish(team, 0);
      for (std::thread& t : others) t.join();
      ASSERT_TRUE(done);
      EXPECT_EQ(got, want);
    }
  }
}

}  // namespace
