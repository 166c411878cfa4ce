// A set of RgbValues as one bit per color (2 MiB), for counting distinct colors.
#ifndef MQX_CENSUS_COLOR_SET_H
#define MQX_CENSUS_COLOR_SET_H

#include <cstdint>

namespace mqx {

// 16,777,216 colors, 64 per word.
constexpr uint32_t COLOR_SET_WORDS = (1u << 24) / 64;

struct ColorSet {
  uint64_t* words;  // COLOR_SET_WORDS words, all 0 when created
};

// Obtains an empty set from scratch memory on lazily zeroed plain pages: a
// census touches only the pages of its own colors, and never waits for the
// kernel to find (or compact memory into) a free huge page, which on a busy
// system can take longer than the whole census. False when out of memory.
bool ColorSetCreate(ColorSet& set);
void ColorSetRelease(ColorSet& set);

// Adds rgb (its low 24 bits); returns 1 when it was not yet in the set, else 0.
// A color seen before is only read: in a photograph most pixels repeat a
// color, and a store on every pixel would chain each lookup to the last store
// into the same word. The branch costs a misprediction per new color instead.
inline uint32_t ColorSetInsert(ColorSet& set, uint32_t rgb) {
  const uint32_t key = rgb & 0xFFFFFFu;
  uint64_t& word = set.words[key >> 6];
  const uint64_t bit = uint64_t{1} << (key & 63);
  if (word & bit) return 0;
  word |= bit;
  return 1;
}

}  // namespace mqx

#endif
