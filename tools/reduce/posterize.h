// --posterize: palette entries of fewer significant bits per channel, for
// displays and texture formats of less than 8 bits (RGB565, ARGB4444).
#ifndef MQX_TOOLS_POSTERIZE_H
#define MQX_TOOLS_POSTERIZE_H

#include <cstdint>
#include <vector>

namespace mqxtool {

constexpr int32_t kMaxPosterizeBits = 7;

// The 8-bit value nearest to v among those whose low bits repeat their
// 8 - bits high bits (as a narrower value widens to 8 bits: 4 bits keep
// 0x00, 0x11, ..., 0xFF). bits 0 keeps v; ties go to the lower level.
uint8_t PosterizeChannel(uint8_t v, int32_t bits);

// Posterizes every channel of every entry (0xAARRGGBB; alpha 0 and 255 stay
// as they are at any bits), then drops entries that became repeats of an
// earlier one.
void PosterizePalette(std::vector<uint32_t>* palette, int32_t bits);

}  // namespace mqxtool

#endif
