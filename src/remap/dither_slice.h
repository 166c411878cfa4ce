// Error diffusion over a range of whole rows, with the values written kept
// apart from the colors searched: the body of mqxDitherImage, and the entry
// of the extension exports that write palette indexes.
#ifndef MQX_REMAP_DITHER_SLICE_H
#define MQX_REMAP_DITHER_SLICE_H

#include <cstdint>

namespace mqx {

// Diffuses positions start .. end-1 (end a row end or width * height) onto
// the paletteLength colors of `colors`; a remapped pixel becomes its own
// alpha byte ORed with written[index]. Arguments must be valid. Returns end,
// or 0 when the heap refuses (pixels then unchanged).
int32_t DitherSlice(uint32_t* pixels, int32_t width, int32_t height, const uint32_t* colors,
                    const uint32_t* written, int32_t paletteLength, int32_t start, int32_t end);

}  // namespace mqx

#endif
