// Remapped colors back to palette indexes: after an ordered dither every
// opaque pixel holds one of at most 256 palette colors, found here in a
// small open-addressing table (the first index of a repeated color).
#ifndef MQX_REMAP_INDEXES_COLOR_INDEX_H
#define MQX_REMAP_INDEXES_COLOR_INDEX_H

#include <cstdint>

namespace mqx {

struct ColorIndex {
  static constexpr int32_t BITS = 10;  // 1024 slots for at most 256 colors
  uint32_t key[1 << BITS];             // 0: empty; else 0x01000000 | color
  uint8_t index[1 << BITS];
};

// colors[0..length-1] are 0x00RRGGBB.
void LoadColorIndex(const uint32_t* colors, int32_t length, ColorIndex* table);

// The index of the color rgb, or -1 when it is not in the table.
inline int32_t FindColorIndex(const ColorIndex& table, uint32_t rgb) {
  const uint32_t key = 0x01000000u | (rgb & 0xFFFFFFu);
  uint32_t at = (key * 0x9E3779B1u) >> (32 - ColorIndex::BITS);
  for (;;) {
    if (table.key[at] == key) return table.index[at];
    if (table.key[at] == 0) return -1;
    at = (at + 1) & ((1u << ColorIndex::BITS) - 1);
  }
}

}  // namespace mqx

#endif
