// mqxSamplingRGB: each distinct RgbValue once, in order of first occurrence,
// with the number of pixels of each.
#include <cstring>

#include "frame/scratch.h"
#include "mqxReduce.h"

namespace {

// One slot per RgbValue: 0 = not seen yet, s = listed at position s - 1.
constexpr std::size_t kSlotCount = std::size_t{1} << 24;

// Up to this many pixels a hash table sized to the image replaces the slot
// table: the cost of either is mostly the pages it touches, and colors spread
// over a table of 2 * count entries touch far fewer pages than over 64 MiB.
constexpr int32_t kHashMaxCount = int32_t{1} << 21;
constexpr uint32_t kHashUsed = 0x01000000u;  // marks a filled entry (black is 0)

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

// Open addressing with linear probing, at most half full since the image
// has no more colors than pixels. An entry is 0 (free) or the tagged color
// in its low half and the color's list position in its high half.
int32_t SampleByHash(const uint32_t* pixels, uint32_t* colors, int32_t* counts, int32_t count,
                     uint64_t* table, int bits) {
  const uint32_t mask = (uint32_t{1} << bits) - 1;
  const int shift = 32 - bits;
  int32_t listed = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t key = pixels[i] & 0xFFFFFFu;
    const uint32_t tagged = key | kHashUsed;
    uint32_t at = (key * 0x9E3779B1u) >> shift;  // top bits of a multiplicative hash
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
      at = (at + 1) & mask;
    }
  }
  return listed;
}

// Smallest table of at least 2 * count entries (and at least 16).
int HashBits(int32_t count) {
  int bits = 4;
  while ((int64_t{1} << bits) < int64_t{2} * count) ++bits;
  return bits;
}

}  // namespace

extern "C" MQX_API int32_t MQX_CALL mqxSamplingRGB(const uint32_t* pixels, uint32_t* colors,
                                                   int32_t* counts, int32_t count) {
  if (count < 1) return 0;
  // The table is obtained before any output is written, so a refusal leaves
  // both arrays as they were. Zeroed pages come lazily: only the pages that
  // present colors land on are ever touched.
  const bool hashed = count <= kHashMaxCount;
  const int bits = hashed ? HashBits(count) : 0;
  void* table = hashed ? mqx::ScratchAllocateZeroed((std::size_t{1} << bits) * sizeof(uint64_t))
                       : mqx::ScratchAllocateZeroed(kSlotCount * sizeof(int32_t));
  if (table == nullptr) return 0;
  std::memset(counts, 0, static_cast<std::size_t>(count) * sizeof(int32_t));
  const int32_t listed =
      hashed ? SampleByHash(pixels, colors, counts, count, static_cast<uint64_t*>(table), bits)
             : SampleBySlots(pixels, colors, counts, count, static_cast<int32_t*>(table));
  mqx::ScratchRelease(table);
  return listed;
}
