// mqxMakePalette: the palette stage of a host, once for every host. The
// image's own colors when they fit, else the variance split and k-means of
// its census (opaque, or in premultiplied color and alpha).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "census/sample_colors.h"
#include "frame/scratch_array.h"
#include "frame/sizes.h"
#include "frame/team.h"
#include "mqxReduce.h"
#include "reduce/refine/coarse_census.h"
#include "reduce/refine/diffusion_rounds.h"
#include "reduce/refine/kmeans.h"
#include "reduce/refine/soft_census.h"
#include "reduce/refine/soft_kmeans.h"
#include "reduce/refine/split_seeds.h"

namespace mqx {

namespace {

constexpr int32_t KNOWN_FLAGS = MQX_PALETTE_SOFT_ALPHA | MQX_PALETTE_DITHER;
constexpr uint32_t OPAQUE = 0xFF000000u;

// Where each stage of a binary palette ends in the progress word, in
// thousandths of the call, by their times on a 12 Mpx photograph: the census
// most of it, unless the palette is tuned for diffusion, whose rounds (the
// rest) then take 60%.
struct StageEnds {
  int32_t scan, census, split, kmeans;
};
constexpr StageEnds PLAIN_ENDS = {100, 700, 730, 1000};
constexpr StageEnds TUNED_ENDS = {50, 300, 310, 400};

// The opaque palette (0x00RRGGBB) of at most budget colors for pixels of
// which none is transparent. Returns its size, or 0 when the heap refuses;
// refined tells whether it is the refinement rather than the image's colors,
// coarse whether the refinement worked on the coarse census.
int32_t OpaquePalette(const uint32_t* pixels, int32_t count, int32_t budget, uint32_t* out,
                      const Team& team, const StageEnds& ends, bool* refined, bool* coarse) {
  *refined = false;
  *coarse = false;
  uint32_t small[256];
  const int32_t found = mqxGetPalette(pixels, count, small);
  if (found < 1) return 0;
  if (found < 256 && found <= budget) {
    std::copy(small, small + found, out);
    return found;
  }
  ScratchArray<uint32_t> colors;
  ScratchArray<int32_t> weights;
  if (!colors.Obtain(static_cast<std::size_t>(count)) ||
      !weights.Obtain(static_cast<std::size_t>(count))) {
    return 0;
  }
  int32_t n = CoarseCensus(pixels, count, colors.data(), weights.data());
  if (n < 0) return 0;
  *coarse = n > 0;
  if (!*coarse) {
    n = SampleColors(pixels, colors.data(), weights.data(), count,
                     TeamStage(team, ends.scan, ends.census, 1000));
    if (n < 1) return 0;
    if (n <= budget) {  // exactly 256 colors, which mqxGetPalette cannot tell from more
      std::copy(colors.data(), colors.data() + n, out);
      return n;
    }
    if (n > COARSE_CENSUS_ABOVE) {
      if ((n = CoarsenCensus(colors.data(), weights.data(), n)) == 0) return 0;
      *coarse = true;
    }
  }
  ScratchArray<SplitEntry<3>> entries;
  if (!entries.Obtain(static_cast<std::size_t>(n))) return 0;
  for (int32_t i = 0; i < n; ++i) {
    for (int a = 0; a < 3; ++a) {
      entries[static_cast<std::size_t>(i)].value[a] =
          static_cast<int32_t>((colors[static_cast<std::size_t>(i)] >> (16 - 8 * a)) & 0xFF);
    }
    entries[static_cast<std::size_t>(i)].weight = weights[static_cast<std::size_t>(i)];
  }
  SplitMean<3> means[256];
  const int32_t boxes = SplitSeeds<3>(entries.data(), n, budget, means);
  if (boxes != budget) return 0;  // n > budget distinct colors always split so far
  TeamProgress(team, ends.split, 1000);
  entries.Obtain(0);
  for (int32_t j = 0; j < budget; ++j) {
    out[j] = static_cast<uint32_t>(means[j].value[0]) << 16 |
             static_cast<uint32_t>(means[j].value[1]) << 8 |
             static_cast<uint32_t>(means[j].value[2]);
  }
  if (!RefineByKMeans(colors.data(), weights.data(), n, out, budget,
                      TeamStage(team, ends.split, ends.kmeans, 1000),
                      *coarse ? COARSE_CENSUS_ROUNDS : 0)) {
    return 0;
  }
  *refined = true;
  return budget;
}

// Alpha 0 transparent, everything else opaque: one entry 0x00000000 first
// when transparent pixels share the image with opaque ones.
int32_t BinaryPalette(const uint32_t* pixels, int32_t width, int32_t height, int32_t transparent,
                      int32_t maxColors, int32_t flags, uint32_t* palette, const Team& team) {
  const int32_t count = width * height;
  if (transparent == count) {
    palette[0] = 0;
    return 1;
  }
  const bool reserve = transparent > 0 && maxColors >= 2;
  const int32_t budget = maxColors - (reserve ? 1 : 0);
  ScratchArray<uint32_t> opaqueCopy;
  const uint32_t* opaque = pixels;
  int32_t opaqueCount = count;
  if (transparent > 0) {
    if (!opaqueCopy.Obtain(static_cast<std::size_t>(count - transparent))) return 0;
    opaqueCount = 0;
    for (int32_t i = 0; i < count; ++i) {
      if ((pixels[i] >> 24) != 0) opaqueCopy[static_cast<std::size_t>(opaqueCount++)] = pixels[i];
    }
    opaque = opaqueCopy.data();
  }
  uint32_t colors[256];
  bool refined = false, coarse = false;
  const bool tuned = (flags & MQX_PALETTE_DITHER) != 0;
  const StageEnds& ends = tuned ? TUNED_ENDS : PLAIN_ENDS;
  TeamProgress(team, ends.scan, 1000);
  const int32_t k =
      OpaquePalette(opaque, opaqueCount, budget, colors, team, ends, &refined, &coarse);
  if (k == 0) return 0;
  opaqueCopy.Obtain(0);
  // Not for a coarse census: its rounds cost two remaps of half the image
  // and gained under 0.01 dB on the noise image, whose millions of colors
  // leave no smooth area for stray dots.
  if (refined && !coarse && tuned &&
      !RefineForDiffusion(pixels, width, height, colors, k,
                          TeamStage(team, ends.kmeans, 1000, 1000))) {
    return 0;
  }
  int32_t at = 0;
  if (reserve) palette[at++] = 0;
  for (int32_t j = 0; j < k; ++j) palette[at++] = OPAQUE | colors[j];
  return at;
}

// Entries of alpha below 255 first, each group in its own order.
void TranslucentFirst(uint32_t* palette, int32_t k) {
  uint32_t opaque[256];
  int32_t front = 0, back = 0;
  for (int32_t j = 0; j < k; ++j) {
    if ((palette[j] >> 24) == 255) {
      opaque[back++] = palette[j];
    } else {
      palette[front++] = palette[j];
    }
  }
  std::copy(opaque, opaque + back, palette + front);
}

int32_t SoftPalette(const uint32_t* pixels, int32_t count, int32_t maxColors, uint32_t* palette) {
  SoftCensus census;
  if (!TakeSoftCensus(pixels, count, &census)) return 0;
  const int32_t n = census.count;
  if (n <= maxColors) {
    std::copy(census.colors.data(), census.colors.data() + n, palette);
    TranslucentFirst(palette, n);
    return n;
  }
  if (!SoftRefinedPalette(census.colors.data(), census.weights.data(), n, maxColors, palette)) {
    return 0;
  }
  TranslucentFirst(palette, maxColors);
  return maxColors;
}

int32_t MakePalette(const uint32_t* pixels, int32_t width, int32_t height, int32_t maxColors,
                    int32_t flags, uint32_t* palette, const Team& team) {
  const int32_t count = PixelCount(width, height);
  if (count < 0 || maxColors < 1 || maxColors > 256) return 0;
  if ((flags & ~KNOWN_FLAGS) != 0) return 0;
  int32_t transparent = 0, partial = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t a = pixels[i] >> 24;
    transparent += a == 0;
    partial += a != 0 && a != 255;
  }
  // The result is built in a copy, so that a failure leaves palette as it was.
  uint32_t result[256];
  const int32_t k =
      (flags & MQX_PALETTE_SOFT_ALPHA) != 0 && partial > 0
          ? SoftPalette(pixels, count, maxColors, result)
          : BinaryPalette(pixels, width, height, transparent, maxColors, flags, result, team);
  std::copy(result, result + k, palette);
  return k;
}

}  // namespace

}  // namespace mqx

extern "C" MQX_API int32_t MQX_CALL mqxMakePalette(const uint32_t* pixels, int32_t width,
                                                   int32_t height, int32_t maxColors, int32_t flags,
                                                   uint32_t* palette) {
  return mqx::MakePalette(pixels, width, height, maxColors, flags, palette, mqx::Team{nullptr, 1});
}

extern "C" MQX_API int32_t MQX_CALL mqxMakePaletteShared(const uint32_t* pixels, int32_t width,
                                                         int32_t height, int32_t maxColors,
                                                         int32_t flags, uint32_t* palette,
                                                         int64_t* team, int32_t member,
                                                         int32_t members) {
  using namespace mqx;
  if (team == nullptr)
    return MakePalette(pixels, width, height, maxColors, flags, palette, Team{nullptr, 1});
  const Team shared{team, members < 1 ? 1 : members, 0, MQX_PROGRESS_WHOLE};
  // Every member but 0 only serves, whatever its other arguments: member 0
  // decides, and always finishes the team, even on arguments it refuses.
  if (member != 0) return TeamServe(shared);
  const int32_t k = MakePalette(pixels, width, height, maxColors, flags, palette, shared);
  TeamFinish(shared, k);
  return k;
}
