// Rounds of damped diffusion and the mean of the colors each entry took.
#include "reduce/refine/diffusion_rounds.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "frame/pixel.h"
#include "frame/scratch_array.h"
#include "reduce/refine/palette_sets.h"
#include "remap/dither_share.h"
#include "remap/dither_slice.h"
#include "remap/indexes/sinks.h"

namespace mqx {

namespace {

struct CarriedSums {
  int64_t weight;
  int64_t sum[3];
};

// A row of carried colors, channel by channel; open marks the pixels the
// diffusion reads and writes (opaque, not sinks).
struct CarriedRow {
  int32_t* red;
  int32_t* green;
  int32_t* blue;
  uint8_t* open;

  void Load(const uint32_t* pixels, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t v = pixels[x];
      red[x] = RedOf(v);
      green[x] = GreenOf(v);
      blue[x] = BlueOf(v);
      open[x] = (v & ALPHA_MASK) != 0;
    }
  }
};

// What the diffusion passed to neighbor x of row n (remap/dither_rows.cpp):
// the rounded shares of the error e for weight, clamped, when the neighbor is
// open and no farther from the pixel's color (r, g, b) than the pixel's
// entry; without a branch on the outcome, which follows the image.
inline void Pass(CarriedRow& n, int32_t x, int32_t r, int32_t g, int32_t b, const int32_t e[3],
                 int32_t distance, int32_t weight) {
  const int32_t nr = n.red[x], ng = n.green[x], nb = n.blue[x];
  const bool takes = n.open[x] != 0 && SquaredDistance(nr, ng, nb, r, g, b) <= distance;
  n.red[x] = takes ? ClampByte(nr + ErrorShare(e[0], weight)) : nr;
  n.green[x] = takes ? ClampByte(ng + ErrorShare(e[1], weight)) : ng;
  n.blue[x] = takes ? ClampByte(nb + ErrorShare(e[2], weight)) : nb;
}

// Follows the diffusion that wrote `taken` (alpha | entry for each diffused
// pixel) over `entering`, the pixels as they went in (sinks and transparent
// pixels of alpha 0), and sums each pixel's carried color onto its entry; a
// sink (alpha 0 in entering, not in pixels) adds its own color to
// sinkEntry's. rows holds two carried rows.
void SumCarried(const uint32_t* entering, const uint32_t* taken, const uint32_t* pixels,
                const uint8_t* sinkEntry, int32_t width, int32_t height, const uint32_t* palette,
                CarriedRow rows[2], CarriedSums* sums) {
  rows[0].Load(entering, width);
  for (int32_t y = 0; y < height; ++y) {
    CarriedRow& line = rows[y & 1];
    CarriedRow& below = rows[(y + 1) & 1];
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    const bool last = y + 1 == height;
    if (!last) below.Load(entering + row + static_cast<std::size_t>(width), width);
    for (int32_t x = 0; x < width; ++x) {
      const int32_t r = line.red[x], g = line.green[x], b = line.blue[x];
      CarriedSums* s;
      if (line.open[x] == 0) {
        const std::size_t at = row + static_cast<std::size_t>(x);
        if ((pixels[at] & ALPHA_MASK) == 0) continue;  // transparent
        s = &sums[sinkEntry[at]];
      } else {
        s = &sums[taken[row + static_cast<std::size_t>(x)] & 0xFF];
      }
      s->weight += 1;
      s->sum[0] += r;
      s->sum[1] += g;
      s->sum[2] += b;
      if (line.open[x] == 0) continue;
      const uint32_t entry = palette[taken[row + static_cast<std::size_t>(x)] & 0xFF];
      const int32_t e[3] = {r - RedOf(entry), g - GreenOf(entry), b - BlueOf(entry)};
      const int32_t distance = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
      if (distance == 0) continue;
      if (x + 1 < width) Pass(line, x + 1, r, g, b, e, distance, 7);
      if (!last) {
        Pass(below, x, r, g, b, e, distance, 5);
        if (x > 0) Pass(below, x - 1, r, g, b, e, distance, 3);
        if (x + 1 < width) Pass(below, x + 1, r, g, b, e, distance, 1);
      }
    }
  }
}

// The rounds over the whole of pixels.
bool RefineOver(const uint32_t* pixels, int32_t width, int32_t height, uint32_t* palette, int32_t k,
                const Team& team) {
  const int32_t count = width * height;
  const std::size_t size = static_cast<std::size_t>(count);
  const std::size_t w = static_cast<std::size_t>(width);
  ScratchArray<uint32_t> taken, entering;
  ScratchArray<uint8_t> sinkEntry, open;
  ScratchArray<int32_t> channels;
  if (!taken.Obtain(size) || !entering.Obtain(size) || !sinkEntry.Obtain(size) ||
      !open.Obtain(2 * w) || !channels.Obtain(6 * w)) {
    return false;
  }
  CarriedRow rows[2];
  for (std::size_t i = 0; i < 2; ++i) {
    rows[i] = {channels.data() + (3 * i) * w, channels.data() + (3 * i + 1) * w,
               channels.data() + (3 * i + 2) * w, open.data() + i * w};
  }
  uint32_t words[256];
  uint8_t identity[256];
  for (int32_t j = 0; j < 256; ++j) {
    words[j] = static_cast<uint32_t>(j);
    identity[j] = static_cast<uint8_t>(j);
  }
  uint32_t p[256];
  std::memcpy(p, palette, sizeof(uint32_t) * static_cast<std::size_t>(k));
  for (int32_t round = 0; round < DIFFUSION_ROUNDS; ++round) {
    std::memcpy(taken.data(), pixels, size * sizeof(uint32_t));
    if (!SinkPixels(taken.data(), width, 0, count, true, p, identity, k, sinkEntry.data())) {
      return false;
    }
    TeamProgress(team, 3 * round + 1, 3 * DIFFUSION_ROUNDS);
    std::memcpy(entering.data(), taken.data(), size * sizeof(uint32_t));
    if (DitherSlice(taken.data(), width, height, p, words, k, 0, count) == 0) return false;
    TeamProgress(team, 3 * round + 2, 3 * DIFFUSION_ROUNDS);
    CarriedSums sums[256];
    std::memset(sums, 0, sizeof sums);
    SumCarried(entering.data(), taken.data(), pixels, sinkEntry.data(), width, height, p, rows,
               sums);
    // New entries in order; one that meets an entry already placed keeps
    // its place, or failing that the nearest free blue step above it.
    KeptColors placed;
    uint32_t q[256];
    for (int32_t j = 0; j < k; ++j) {
      uint32_t c = p[j];
      const CarriedSums& s = sums[j];
      if (s.weight > 0) {
        c = 0;
        for (int a = 0; a < 3; ++a) {
          c |= static_cast<uint32_t>((2 * s.sum[a] + s.weight) / (2 * s.weight)) << (16 - 8 * a);
        }
      }
      if (placed.Contains(c)) c = p[j];
      while (placed.Contains(c)) c = (c & 0xFFFF00u) | ((c + 1) & 0xFFu);
      placed.Add(c);
      q[j] = c;
    }
    std::memcpy(p, q, sizeof(uint32_t) * static_cast<std::size_t>(k));
    TeamProgress(team, 3 * round + 3, 3 * DIFFUSION_ROUNDS);
  }
  std::memcpy(palette, p, sizeof(uint32_t) * static_cast<std::size_t>(k));
  return true;
}

}  // namespace

bool RefineForDiffusion(const uint32_t* pixels, int32_t width, int32_t height, uint32_t* palette,
                        int32_t k, const Team& team) {
  const int64_t count = int64_t{width} * height;
  const int32_t band = DIFFUSION_BAND_ROWS;
  const int64_t bands = (height + band - 1) / band;
  const int64_t every = (count + DIFFUSION_SAMPLE_PIXELS - 1) / DIFFUSION_SAMPLE_PIXELS;
  if (every <= 1 || bands < 2 * every) return RefineOver(pixels, width, height, palette, k, team);
  // Every every-th band of rows, each followed by a transparent row that
  // keeps its error from the next.
  const int64_t taken = (bands + every - 1) / every;
  const std::size_t w = static_cast<std::size_t>(width);
  ScratchArray<uint32_t> sample;
  if (!sample.Obtain(static_cast<std::size_t>(taken) * (band + 1) * w)) return false;
  int32_t rows = 0;
  for (int64_t b = 0; b < bands; b += every) {
    const int32_t y0 = static_cast<int32_t>(b * band);
    const int32_t n = std::min<int32_t>(band, height - y0);
    std::memcpy(sample.data() + static_cast<std::size_t>(rows) * w,
                pixels + static_cast<std::size_t>(y0) * w,
                sizeof(uint32_t) * w * static_cast<std::size_t>(n));
    rows += n;
    std::memset(sample.data() + static_cast<std::size_t>(rows) * w, 0, sizeof(uint32_t) * w);
    ++rows;
  }
  return RefineOver(sample.data(), width, rows - 1, palette, k, team);
}

}  // namespace mqx
