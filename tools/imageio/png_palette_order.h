// The order in which an indexed PNG lists its palette. Entries that are not
// fully opaque come first, so that tRNS stops at the last of them; within
// each group the entries are sorted for the image data. The pixels keep
// their colors: only the numbers that name the entries change.
#ifndef MQX_TOOLS_PNG_PALETTE_ORDER_H
#define MQX_TOOLS_PNG_PALETTE_ORDER_H

#include <cstdint>
#include <vector>

namespace mqxio {

enum class PaletteSort {
  kAsGiven,      // the caller's order, tRNS up to its last translucent entry
  kByUse,        // the most used entry first
  kByLuminance,  // darkest first: neighbouring pixels get near numbers, which row filters use
};

struct PaletteOrder {
  std::vector<uint32_t> palette;  // 0xAARRGGBB, in file order
  uint8_t fileIndex[256] = {0};   // given index -> index in the file
  int alphaEntries = 0;           // entries tRNS lists: up to the last one below alpha 255
};

// uses[i] counts the pixels of entry i (read for kByUse only). Ties keep the
// given order, so the result depends on the palette and the counts alone.
PaletteOrder OrderPalette(const std::vector<uint32_t>& palette, const uint64_t* uses,
                          PaletteSort sort);

}  // namespace mqxio

#endif
