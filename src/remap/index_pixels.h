// Palette index bytes of remapped pixels, by exact color (mqxIndexPixels).
#ifndef MQX_REMAP_INDEX_PIXELS_H
#define MQX_REMAP_INDEX_PIXELS_H

#include <cstddef>
#include <cstdint>

namespace mqx {

// indexes[i] = values[j] for the last j with colors[j] equal to pixel i's
// color (alpha ignored), transparentValue for a pixel of alpha 0 and for one
// whose color is in no entry. Returns 1 when every opaque pixel's color was
// found, 0 when one was not, -1 (nothing written) when scratch memory is
// unavailable. colorCount is 1 to 256.
int IndexPixels(const uint32_t* pixels, std::size_t count, const uint32_t* colors,
                const uint8_t* values, int32_t colorCount, uint8_t transparentValue,
                uint8_t* indexes);

// The plain form, each pixel's color searched from the last entry down;
// true when every opaque pixel's color was found.
bool IndexPixelsScalar(const uint32_t* pixels, std::size_t count, const uint32_t* colors,
                       const uint8_t* values, int32_t colorCount, uint8_t transparentValue,
                       uint8_t* indexes);

}  // namespace mqx

#endif
