// A set of RgbValues as one bit per color (2 MiB), for counting distinct colors.
#ifndef MQX_CENSUS_COLOR_SET_H
#define MQX_CENSUS_COLOR_SET_H

#include <cstdint>

namespace mqx {

// 16,777,216 colors, 64 per word.
constexpr uint32_t COLOR_SET_WORDS = (1u << 24) / 64;
// From this many pixels on a census is expected to touch most of the set.
constexpr int64_t COLOR_SET_DENSE_COUNT = int64_t{1} << 18;

struct ColorSet {
  uint64_t* words;  // COLOR_SET_WORDS words, all 0 when created
};

// Obtains an empty set from scratch memory (lazily zeroed pages, so a small
// image touches only the pages of its own colors; huge pages when the
// census is of at least COLOR_SET_DENSE_COUNT pixels, which touch most of
// them). False when out of memory.
bool ColorSetCreate(ColorSet& set, int64_t pixels = 0);
void ColorSetRelease(ColorSet& set);

// Adds rgb (its low 24 bits); returns 1 when it was not yet in the set, else 0.
inline uint32_t ColorSetInsert(ColorSet& set, uint32_t rgb) {
  const uint32_t key = rgb & 0xFFFFFFu;
  uint64_t& word = set.words[key >> 6];
  const uint64_t bit = uint64_t{1} << (key & 63);
  const uint32_t added = (word & bit) ? 0u : 1u;
  word |= bit;
  return added;
}

}  // namespace mqx

#endif
