// Rounding palette entries to fewer significant bits.
#include "posterize.h"

#include <algorithm>

namespace mqxtool {
namespace {

// Level n of a kept width of `kept` bits, widened to 8 by repeating its bits.
int Widen(int n, int kept) {
  int value = 0;
  for (int filled = 0; filled < 8; filled += kept) value = value << kept | n;
  // The last repeat may overshoot 8 bits: keep the top 8.
  const int total = (8 + kept - 1) / kept * kept;
  return value >> (total - 8);
}

}  // namespace

uint8_t PosterizeChannel(uint8_t v, int32_t bits) {
  if (bits <= 0) return v;
  const int kept = 8 - std::min(bits, kMaxPosterizeBits);
  int best = 0, bestDistance = 256;
  for (int n = 0; n < (1 << kept); ++n) {
    const int level = Widen(n, kept);
    const int distance = level > v ? level - v : v - level;
    if (distance < bestDistance) best = level, bestDistance = distance;
  }
  return static_cast<uint8_t>(best);
}

void PosterizePalette(std::vector<uint32_t>* palette, int32_t bits) {
  if (bits <= 0) return;
  uint8_t table[256];
  for (int v = 0; v < 256; ++v) table[v] = PosterizeChannel(static_cast<uint8_t>(v), bits);
  std::vector<uint32_t> kept;
  for (uint32_t entry : *palette) {
    uint32_t rounded = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      rounded |= uint32_t{table[(entry >> shift) & 0xFF]} << shift;
    }
    if (std::find(kept.begin(), kept.end(), rounded) == kept.end()) kept.push_back(rounded);
  }
  *palette = kept;
}

}  // namespace mqxtool
