// mqxMakePaletteShared's progress word read by another thread while the call
// runs, as a host's progress bar reads it: the palette is mqxMakePalette's,
// the word only rises, within 0 to MQX_PROGRESS_WHOLE, and ends at the whole.
// In the Concurrency suite, which runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "mqxReduce.h"

namespace {

struct Watched {
  int32_t made = -1;
  std::vector<uint32_t> palette;
  std::vector<int64_t> seen;  // every value the reader saw change to
  int64_t last = -1;          // the word once the call is over
};

Watched MakeWatched(const std::vector<uint32_t>& px, int32_t w, int32_t h, int32_t maxColors,
                    int32_t flags, int32_t members) {
  Watched out;
  out.palette.assign(256, 0xDEADBEEFu);
  std::vector<int64_t> team(MQX_TEAM_WORDS, 0);
  int64_t* word = &team[MQX_TEAM_PROGRESS];
  std::atomic<bool> over{false};
  std::thread reader([&] {
    int64_t shown = -1;
    for (;;) {
      const bool last = over.load();
      const int64_t v = __atomic_load_n(word, __ATOMIC_ACQUIRE);
      if (v != shown) out.seen.push_back(shown = v);
      if (last) return;
    }
  });
  std::vector<std::thread> others;
  for (int32_t m = 1; m < members; ++m) {
    others.emplace_back([&, m] {
      mqxMakePaletteShared(px.data(), w, h, maxColors, flags, out.palette.data(), team.data(), m,
                           members);
    });
  }
  out.made = mqxMakePaletteShared(px.data(), w, h, maxColors, flags, out.palette.data(),
                                  team.data(), 0, members);
  for (std::thread& t : others) t.join();
  over = true;
  reader.join();
  out.last = __atomic_load_n(word, __ATOMIC_ACQUIRE);
  return out;
}

TEST(Concurrency, MakePaletteSharedProgressWordReadWhileItRuns) {
  // A smooth picture of some 60,000 colors, whose census, split and rounds
  // take long enough to be seen between; with transparent and partly
  // transparent pixels; few colors; arguments refused.
  const int32_t w = 320, h = 240;
  std::mt19937 rng(9);
  std::vector<uint32_t> picture(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      picture[static_cast<size_t>(y) * w + x] =
          0xFF000000u | static_cast<uint32_t>(x * 255 / w) << 16 |
          static_cast<uint32_t>(y * 255 / h) << 8 | ((x * y / 7 + rng() % 5) & 0xFF);
    }
  }
  std::vector<uint32_t> soft(picture.begin(), picture.begin() + 96 * 64);
  for (size_t i = 0; i < soft.size(); i += 7) soft[i] = soft[i] & 0x00FFFFFFu;
  for (size_t i = 3; i < soft.size(); i += 7) soft[i] = (soft[i] & 0x00FFFFFFu) | 0x80000000u;
  const std::vector<uint32_t> few(1000, 0xFF123456u);
  struct Case {
    const char* name;
    const std::vector<uint32_t>* px;
    int32_t w, h, maxColors, flags;
    bool seenBetween;  // long enough that a reader sees the word between 0 and the whole
  } cases[] = {{"picture", &picture, w, h, 256, 0, true},
               {"tuned for diffusion", &picture, w, h, 64, MQX_PALETTE_DITHER, true},
               {"soft alpha", &soft, 96, 64, 32, MQX_PALETTE_SOFT_ALPHA, false},
               {"few colors", &few, 50, 20, 8, 0, false},
               {"refused", &few, 50, 20, 300, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> want(256, 0xDEADBEEFu);
    const int32_t k = mqxMakePalette(c.px->data(), c.w, c.h, c.maxColors, c.flags, want.data());
    for (const int32_t members : {1, 3}) {
      SCOPED_TRACE(members);
      const Watched got = MakeWatched(*c.px, c.w, c.h, c.maxColors, c.flags, members);
      EXPECT_EQ(got.made, k);
      EXPECT_EQ(got.palette, want);
      EXPECT_EQ(got.last, MQX_PROGRESS_WHOLE);
      ASSERT_FALSE(got.seen.empty());
      int64_t between = 0;
      for (size_t i = 0; i < got.seen.size(); ++i) {
        EXPECT_GE(got.seen[i], 0);
        EXPECT_LE(got.seen[i], MQX_PROGRESS_WHOLE);
        if (i > 0) {
          EXPECT_GT(got.seen[i], got.seen[i - 1]);
        }
        between += got.seen[i] > 0 && got.seen[i] < MQX_PROGRESS_WHOLE;
      }
      if (c.seenBetween) {
        EXPECT_GE(between, 3) << "values seen: " << got.seen.size();
      }
    }
  }
}

}  // namespace
