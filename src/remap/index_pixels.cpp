// mqxIndexPixels: remapped pixels back to palette index bytes. After a
// dither every opaque pixel holds one of at most 256 colors, so a table in
// which no two of them share a slot answers each pixel with one multiply,
// one load and one compare.
#include "remap/index_pixels.h"

#include <cstddef>

#include "frame/scratch.h"
#include "mqxReduce.h"

namespace mqx {

namespace {

constexpr uint32_t COLOR_MASK = 0x00FFFFFFu;
// A table of 2^bits words, value << 24 | color, in which no two colors share
// a slot. 256 colors in 2^14 slots (64 KiB) are free of collisions for one
// multiplier in seven, so a few dozen tries find a table that stays in L2.
constexpr int32_t MIN_BITS = 10;
constexpr int32_t MAX_BITS = 18;
constexpr int32_t TRIES_PER_SIZE = 32;
constexpr uint32_t FIRST_MULTIPLIER = 0x9E3779B1u;
constexpr uint32_t MULTIPLIER_STEP = 0x6A09E668u;

inline uint32_t Slot(uint32_t rgb, uint32_t multiplier, int32_t bits) {
  return (rgb * multiplier) >> (32 - bits);
}

// The value of the last entry holding each color: a later duplicate wins.
// Returns the number of distinct colors written to keys / values.
int32_t DistinctLast(const uint32_t* colors, const uint8_t* values, int32_t count, uint32_t* keys,
                     uint8_t* keyValues) {
  int32_t n = 0;
  for (int32_t i = count; i-- > 0;) {
    const uint32_t rgb = colors[i] & COLOR_MASK;
    bool seen = false;
    for (int32_t j = 0; j < n && !seen; ++j) seen = keys[j] == rgb;
    if (seen) continue;
    keys[n] = rgb;
    keyValues[n] = values[i];
    ++n;
  }
  return n;
}

}  // namespace

bool IndexPixelsScalar(const uint32_t* pixels, std::size_t count, const uint32_t* colors,
                       const uint8_t* values, int32_t colorCount, uint8_t transparentValue,
                       uint8_t* indexes) {
  bool found = true;
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t p = pixels[i];
    if (p <= COLOR_MASK) {
      indexes[i] = transparentValue;
      continue;
    }
    int32_t j = colorCount;
    while (j > 0 && ((colors[j - 1] ^ p) & COLOR_MASK) != 0) --j;
    found = found && j > 0;
    indexes[i] = j > 0 ? values[j - 1] : transparentValue;
  }
  return found;
}

int IndexPixels(const uint32_t* pixels, std::size_t count, const uint32_t* colors,
                const uint8_t* values, int32_t colorCount, uint8_t transparentValue,
                uint8_t* indexes) {
  uint32_t keys[256];
  uint8_t keyValues[256];
  const int32_t n = DistinctLast(colors, values, colorCount, keys, keyValues);

  int32_t bits = MIN_BITS;  // where a try succeeds about once in seven, or the smallest
  while (bits < MAX_BITS && (int64_t{1} << bits) < int64_t{n} * n / 4) ++bits;
  uint32_t* slots =
      static_cast<uint32_t*>(ScratchAllocate((std::size_t{1} << MAX_BITS) * sizeof(uint32_t)));
  if (slots == nullptr) return -1;

  uint32_t multiplier = 0;
  for (; bits <= MAX_BITS && multiplier == 0; ++bits) {
    const std::size_t size = std::size_t{1} << bits;
    uint32_t m = FIRST_MULTIPLIER;
    for (int32_t attempt = 0; attempt < TRIES_PER_SIZE; ++attempt, m += MULTIPLIER_STEP) {
      m |= 1u;
      // A slot no color takes holds the first color, which lives in another
      // slot: a pixel that lands there cannot be of that color, so it never matches.
      const uint32_t filler = uint32_t{keyValues[0]} << 24 | keys[0];
      const uint32_t fillerSlot = Slot(keys[0], m, bits);
      for (std::size_t s = 0; s < size; ++s) slots[s] = filler;
      bool collides = false;
      for (int32_t k = 1; k < n && !collides; ++k) {
        const uint32_t at = Slot(keys[k], m, bits);
        collides = at == fillerSlot || slots[at] != filler;
        slots[at] = uint32_t{keyValues[k]} << 24 | keys[k];
      }
      if (!collides) {
        multiplier = m;
        break;
      }
    }
  }
  --bits;  // the loop stepped past the size that succeeded (or past the last)

  bool found;
  if (multiplier == 0) {
    // No table without collisions: the search over the distinct colors.
    found = IndexPixelsScalar(pixels, count, keys, keyValues, n, transparentValue, indexes);
  } else {
    uint32_t missed = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const uint32_t p = pixels[i];
      const uint32_t entry = slots[Slot(p & COLOR_MASK, multiplier, bits)];
      const bool opaque = p > COLOR_MASK;
      const bool hit = ((entry ^ p) & COLOR_MASK) == 0;
      indexes[i] = opaque && hit ? static_cast<uint8_t>(entry >> 24) : transparentValue;
      missed |= opaque && !hit ? 1u : 0u;
    }
    found = missed == 0;
  }
  ScratchRelease(slots);
  return found ? 1 : 0;
}

}  // namespace mqx

extern "C" MQX_API int32_t MQX_CALL mqxIndexPixels(const uint32_t* pixels, int32_t count,
                                                   const uint32_t* colors, const uint8_t* values,
                                                   int32_t colorCount, int32_t transparentValue,
                                                   uint8_t* indexes) {
  if (count < 1 || colorCount < 1 || colorCount > 256) return 0;
  if (transparentValue < 0 || transparentValue > 255) return 0;
  const int found = mqx::IndexPixels(pixels, static_cast<std::size_t>(count), colors, values,
                                     colorCount, static_cast<uint8_t>(transparentValue), indexes);
  return found == 1 ? 1 : 0;
}
