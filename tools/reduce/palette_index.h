// Turning remapped pixels back into palette indexes: after a dither every
// opaque pixel is one of at most 256 palette colors, found here by one
// multiply and one table load, without a probe loop.
#ifndef MQX_TOOLS_PALETTE_INDEX_H
#define MQX_TOOLS_PALETTE_INDEX_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mqxtool {

class PaletteIndex {
 public:
  // colors[i] (an RgbValue) maps to indexes[i]; where a color repeats, the
  // last of them keeps it. At most 256 colors.
  PaletteIndex(const std::vector<uint32_t>& colors, const std::vector<uint8_t>& indexes);

  // Writes the index of each of the count pixels to out: transparent pixels
  // (alpha 0) get transparentIndex, opaque ones the index of their color.
  // Returns false when an opaque pixel's color is not in the palette (out
  // then holds some index for it).
  bool Convert(const uint32_t* pixels, size_t count, uint8_t transparentIndex, uint8_t* out) const;

  // The plain form: each pixel's color searched in the palette's list.
  static bool ConvertScalar(const std::vector<uint32_t>& colors,
                            const std::vector<uint8_t>& indexes, const uint32_t* pixels,
                            size_t count, uint8_t transparentIndex, uint8_t* out);

 private:
  // A slot holds index << 24 | color. Every slot holds some palette color;
  // a slot that no color hashes to holds a color that hashes elsewhere, so
  // that a color outside the palette never matches.
  std::vector<uint32_t> slots_;
  uint32_t multiplier_ = 0;
  int shift_ = 32;
};

}  // namespace mqxtool

#endif
