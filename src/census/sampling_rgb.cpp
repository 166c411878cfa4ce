// mqxSamplingRGB: each distinct RgbValue once, in order of first occurrence,
// with the number of pixels of each.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/color_hash.h"
#include "frame/scratch.h"
#include "mqxReduce.h"

namespace {

// One slot per RgbValue: 0 = not seen yet, s = listed at position s - 1.
constexpr std::size_t SLOT_COUNT = std::size_t{1} << 24;
constexpr std::size_t SLOT_BYTES = SLOT_COUNT * sizeof(int32_t);

// Up to this many pixels a hash table sized to the image is tried first:
// the cost of either table is mostly the pages it touches, and colors spread
// over 2 * count entries touch far fewer pages than over 64 MiB. It lives at
// the start of the slot table's block, so no second allocation is needed.
constexpr int32_t HASH_MAX_COUNT = int32_t{1} << 21;
static_assert((std::size_t{4} * HASH_MAX_COUNT) * sizeof(uint64_t) <= SLOT_BYTES,
              "the largest hash table fits in the slot table's block");

// The slot table of the census: one lookup per pixel, no search.
int32_t SampleBySlots(const uint32_t* pixels, uint32_t* colors, int32_t* counts, int32_t count,
                      int32_t* slots) {
  int32_t listed = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t key = pixels[i] & 0xFFFFFFu;
    const int32_t slot = slots[key];
    if (slot == 0) {
      colors[listed] = key;
      counts[listed] = 1;
      slots[key] = ++listed;
    } else {
      ++counts[slot - 1];
    }
  }
  return listed;
}

// Open addressing with linear probing, at most half full since the image has
// no more colors than pixels. An entry is 0 (free) or the tagged color in its
// low half and the color's list position in its high half. Returns the number
// listed, or -1 once the spare probes run out (the outputs are then to be redone).
int32_t SampleByHash(const uint32_t* pixels, uint32_t* colors, int32_t* counts, int32_t count,
                     uint64_t* table, int32_t bits) {
  const uint32_t mask = (uint32_t{1} << bits) - 1;
  int64_t spare = mqx::ColorHashSpareProbes(count);
  int32_t listed = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t key = pixels[i] & 0xFFFFFFu;
    const uint32_t tagged = key | mqx::COLOR_TAG;
    uint32_t at = mqx::ColorHash(key, bits);
    for (;;) {
      const uint64_t entry = table[at];
      if (static_cast<uint32_t>(entry) == tagged) {
        ++counts[entry >> 32];
        break;
      }
      if (entry == 0) {
        table[at] = (uint64_t{static_cast<uint32_t>(listed)} << 32) | tagged;
        colors[listed] = key;
        counts[listed] = 1;
        ++listed;
        break;
      }
      if (--spare < 0) return -1;
      at = (at + 1) & mask;
    }
  }
  return listed;
}

}  // namespace

extern "C" MQX_API int32_t MQX_CALL mqxSamplingRGB(const uint32_t* pixels, uint32_t* colors,
                                                   int32_t* counts, int32_t count) {
  if (count < 1) return 0;
  // A counts array whose size in bytes does not fit size_t (a 32-bit address
  // space) cannot exist: refused rather than cleared with a wrapped size.
  if (static_cast<uint64_t>(count) > SIZE_MAX / sizeof(int32_t)) return 0;
  // The block is obtained before any output is written, so a refusal leaves
  // both arrays as they were. Zeroed pages come lazily: only the pages that
  // present colors land on are ever touched. A census too large for the hash
  // spreads its colors over much of the slot table, whose pages then come in
  // random order: huge pages make those faults few.
  void* block = count <= HASH_MAX_COUNT ? mqx::ScratchAllocateZeroed(SLOT_BYTES)
                                        : mqx::ScratchAllocateZeroedHuge(SLOT_BYTES);
  if (block == nullptr) return 0;
  const std::size_t countBytes = static_cast<std::size_t>(count) * sizeof(int32_t);
  std::memset(counts, 0, countBytes);
  int32_t listed = -1;
  if (count <= HASH_MAX_COUNT) {
    const int32_t bits = mqx::ColorHashBits(count);
    listed = SampleByHash(pixels, colors, counts, count, static_cast<uint64_t*>(block), bits);
    if (listed < 0) {
      // Colliding colors: start over with the slot table. It lists the same
      // colors in the same order, and the 1 written at each first sighting
      // replaces whatever the hash had counted there.
      std::memset(block, 0, (std::size_t{1} << bits) * sizeof(uint64_t));
    }
  }
  if (listed < 0)
    listed = SampleBySlots(pixels, colors, counts, count, static_cast<int32_t*>(block));
  mqx::ScratchRelease(block);
  return listed;
}
