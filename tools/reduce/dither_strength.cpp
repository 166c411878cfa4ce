// Choosing the pixels that a weaker dither leaves out of the diffusion.
#include "dither_strength.h"

#include <cmath>

#include "mqxReduce.h"

namespace mqxtool {

bool KeepOutOfDiffusion(uint32_t* pixels, int32_t width, int32_t height, const uint32_t* palette,
                        int32_t paletteLength, double strength, KeptOut* kept) {
  kept->positions.clear();
  kept->entries.clear();
  const int32_t count = width * height;
  std::vector<uint32_t> copy(pixels, pixels + count);  // the remapper may write the pixels
  std::vector<uint8_t> nearest(static_cast<size_t>(count));
  for (int32_t position = 0; position != count;) {
    const int32_t next = mqxRemapIndexes(copy.data(), width, height, palette, paletteLength,
                                         MQX_REMAP_NEAREST, nearest.data(), position, 0);
    if (next <= position || next > count) return false;
    position = next;
  }
  // Each opaque pixel's squared distance to its entry, and how many pixels
  // lie at each distance.
  std::vector<int32_t> distance(static_cast<size_t>(count), -1);
  std::vector<int64_t> histogram(MQX_MAX_SQUARED_DISTANCE + 1, 0);
  int64_t opaque = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t p = pixels[i];
    if ((p >> 24) != 0xFF) continue;
    const uint32_t e = palette[nearest[i]];
    int32_t d = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      const int32_t c =
          static_cast<int32_t>((p >> shift) & 0xFF) - static_cast<int32_t>((e >> shift) & 0xFF);
      d += c * c;
    }
    distance[i] = d;
    ++histogram[d];
    ++opaque;
  }
  // The nearest pixels up to the share 1 - strength, whole distances only:
  // those below the first distance at which the share would be passed.
  const double share = 1.0 - (strength < 0 ? 0 : strength > 1 ? 1 : strength);
  const int64_t wanted = static_cast<int64_t>(std::floor(share * static_cast<double>(opaque)));
  int32_t limit = 0;  // pixels at distances below limit are kept out
  int64_t taken = 0;
  while (limit <= MQX_MAX_SQUARED_DISTANCE && taken + histogram[limit] <= wanted) {
    taken += histogram[limit];
    ++limit;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (distance[i] < 0 || distance[i] >= limit) continue;
    kept->positions.push_back(i);
    kept->entries.push_back(nearest[i]);
    pixels[i] &= 0x00FFFFFFu;
  }
  return true;
}

void RestoreKeptOut(const KeptOut& kept, uint8_t* indexes) {
  for (size_t j = 0; j < kept.positions.size(); ++j) indexes[kept.positions[j]] = kept.entries[j];
}

}  // namespace mqxtool
