// Pixel and palette generators shared by the fuzzers: few-color images (so
// that colors repeat and caches are hit), raw bytes, and chosen alpha mixes.
#ifndef MQX_FUZZ_SUPPORT_FUZZ_PIXELS_H
#define MQX_FUZZ_SUPPORT_FUZZ_PIXELS_H

#include <cstddef>
#include <cstdint>

#include "support/fuzz_input.h"

namespace mqxfuzz {

// Fills count 32-bit pixels. The first byte picks the color source (raw input
// bytes, or a set of 1 to 16 colors drawn from the input that the pixels pick
// from) and the alpha treatment (as read, all opaque, all transparent, or a mix
// of 0x00, 0x01, 0x80 and 0xFF).
inline void FillPixels(FuzzInput& in, uint32_t* pixels, std::size_t count) {
  const uint8_t mode = in.Byte();
  if ((mode & 3) == 0) {
    in.Fill(pixels, count * sizeof(uint32_t));
  } else {
    uint32_t colors[16];
    const int k = 1 + in.Byte() % 16;
    for (int i = 0; i < k; ++i) colors[i] = in.U32();
    // Mode 2 puts every color close to the first one, where ties live.
    if ((mode & 3) == 2) {
      for (int i = 1; i < k; ++i) colors[i] = (colors[0] & 0xFFFFFF00u) ^ (colors[i] & 0x03030303u);
    }
    for (std::size_t i = 0; i < count; ++i) pixels[i] = colors[in.Byte() % k];
  }
  static const uint32_t kAlphas[] = {0x00u, 0x01u, 0x80u, 0xFFu};
  switch ((mode >> 2) & 3) {
    case 0:
      break;
    case 1:
      for (std::size_t i = 0; i < count; ++i) pixels[i] |= 0xFF000000u;
      break;
    case 2:
      for (std::size_t i = 0; i < count; ++i) pixels[i] &= 0x00FFFFFFu;
      break;
    default:
      for (std::size_t i = 0; i < count; ++i) {
        pixels[i] = (pixels[i] & 0x00FFFFFFu) | (kAlphas[(pixels[i] >> 24) & 3] << 24);
      }
      break;
  }
}

// Fills length palette entries: raw values (top bytes included), or entries
// with duplicates and near-duplicates that exercise the tie-breaks.
inline void FillPalette(FuzzInput& in, uint32_t* palette, int32_t length) {
  const uint8_t mode = in.Byte();
  for (int32_t i = 0; i < length; ++i) {
    uint32_t v = in.U32();
    if ((mode & 1) && i > 0 && (v & 0x30000000u) == 0) v = palette[in.Byte() % i];  // duplicate
    if (mode & 2) v = (v & 0x00F0F0F0u) | 0x00808080u * (i & 1);  // near a coarse grid
    if (mode & 4) v &= 0x00FFFFFFu;                               // clean top bytes
    palette[i] = v;
  }
}

}  // namespace mqxfuzz

#endif
