// Filling the table of remapped colors.
#include "remap/indexes/color_index.h"

#include <cstring>

namespace mqx {

// Hashes each color to a slot and steps on past other colors; FindColorIndex repeats the same hash
// and step, so the two must change together.
void LoadColorIndex(const uint32_t* colors, int32_t length, ColorIndex* table) {
  std::memset(table->key, 0, sizeof table->key);
  for (int32_t i = 0; i < length; ++i) {
    // Bit 24 keeps black (color 0) distinct from an empty slot.
    const uint32_t key = 0x01000000u | (colors[i] & 0xFFFFFFu);
    uint32_t at = (key * 0x9E3779B1u) >> (32 - ColorIndex::BITS);
    while (table->key[at] != 0 && table->key[at] != key) {
      at = (at + 1) & ((1u << ColorIndex::BITS) - 1);
    }
    if (table->key[at] == 0) {
      table->key[at] = key;
      table->index[at] = static_cast<uint8_t>(i);
    }
  }
}

}  // namespace mqx
