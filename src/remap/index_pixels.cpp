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
// Or'ed into a stored key so that an empty slot (0) never equals a color.
constexpr uint32_t FILLED = 0x01000000u;
// Tables from 2^10 to 2^18 slots are tried, a few multipliers each; with
// 256 colors in 2^16 slots a multiplier is free of collisions six times in ten.
constexpr int32_t FIRST_BITS = 10;
constexpr int32_t LAST_BITS = 18;
constexpr int32_t TRIES_PER_SIZE = 8;
constexpr uint32_t FIRST_MULTIPLIER = 0x9E3779B1u;
constexpr uint32_t MULTIPLIER_STEP = 0x6A09E668u;

inline uint32_t Slot(uint32_t rgb, uint32_t multiplier, int32_t bits) {
  return (rgb * multiplier) >> (32 - bits);
}

// The value of the last entry holding each color: a later duplicate wins.
// Returns the number of distinct colors written to keys / values.
int32_t DistinctLast(const uint32_t* colors, const uint8_t* values, int32_t count,
                     uint32_t* keys, uint8_t* keyValues) {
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

  const std::size_t largest = std::size_t{1} << LAST_BITS;
  uint32_t* slots = static_cast<uint32_t*>(ScratchAllocate(largest * sizeof(uint32_t)));
  uint8_t* slotValues = static_cast<uint8_t*>(ScratchAllocate(largest));
  if (slots == nullptr || slotValues == nullptr) {
    ScratchRelease(slots);
    ScratchRelease(slotValues);
    return -1;
  }

  int32_t bits = 0;
  uint32_t multiplier = 0;
  for (int32_t b = FIRST_BITS; b <= LAST_BITS && bits == 0; ++b) {
    const std::size_t size = std::size_t{1} << b;
    uint32_t m = FIRST_MULTIPLIER;
    for (int32_t attempt = 0; attempt < TRIES_PER_SIZE; ++attempt, m += MULTIPLIER_STEP) {
      m |= 1u;
      for (std::size_t s = 0; s < size; ++s) {
        slots[s] = 0;
        slotValues[s] = transparentValue;
      }
      bool collides = false;
      for (int32_t k = 0; k < n && !collides; ++k) {
        const uint32_t at = Slot(keys[k], m, b);
        collides = slots[at] != 0;
        slots[at] = keys[k] | FILLED;
        slotValues[at] = keyValues[k];
      }
      if (!collides) {
        bits = b;
        multiplier = m;
        break;
      }
    }
  }

  bool found;
  if (bits == 0) {
    // No table without collisions: the search over the distinct colors.
    found = IndexPixelsScalar(pixels, count, keys, keyValues, n, transparentValue, indexes);
  } else {
    uint32_t missed = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const uint32_t p = pixels[i];
      const uint32_t key = (p & COLOR_MASK) | FILLED;
      const uint32_t at = Slot(p & COLOR_MASK, multiplier, bits);
      const bool opaque = p > COLOR_MASK;
      indexes[i] = opaque ? slotValues[at] : transparentValue;
      missed |= opaque ? slots[at] ^ key : 0u;
    }
    found = missed == 0;
  }
  ScratchRelease(slots);
  ScratchRelease(slotValues);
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
