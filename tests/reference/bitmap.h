// Plain models of the four VRAM row routines: full-size tables per call,
// linear searches, every row read in the plain order.
#ifndef MQX_TESTS_REFERENCE_BITMAP_H
#define MQX_TESTS_REFERENCE_BITMAP_H

#include <cstdint>

namespace mqxref {

// Loads mqxref::PalettePlanes (reference/palette.h), as the export loads the library's.
int32_t CopyPalMode(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                    const uint32_t* palette, int32_t paletteLength);
int32_t CountColor(const uint8_t* src, int32_t width, int32_t height);
int32_t GetPalette(const uint8_t* src, int32_t width, int32_t height, uint32_t* palette);
int32_t CountPalette(const uint8_t* src, int32_t width, int32_t height, int32_t* counts);

// ((width * bits + 31) / 32) * 4 in 64 bits.
int64_t DibStride(int32_t width, int32_t bitsPerPixel);

}  // namespace mqxref

#endif
