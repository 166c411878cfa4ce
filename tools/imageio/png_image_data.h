// The image data of an indexed PNG as the compression settings ask: the
// palette put in file order, the index rows packed to the bit depth and
// filtered, all deflated; where several layouts are tried, the smallest
// stream is kept.
#ifndef MQX_TOOLS_PNG_IMAGE_DATA_H
#define MQX_TOOLS_PNG_IMAGE_DATA_H

#include <cstdint>
#include <vector>

#include "image_io.h"
#include "png_deflate.h"
#include "png_palette_order.h"

namespace mqxio {

struct IndexedImageData {
  PaletteOrder order;     // the palette as the file lists it
  DeflatedRows deflated;  // the zlib stream of the filtered rows
};

// rows[y] holds width indexes below palette.size(), one a byte; depth is
// the bit depth of the file (1, 2, 4 or 8). False when memory cannot be had.
// progress is told the share done in pixels of width x height (never all of
// them: the caller reports the end), from another thread while a stream is
// deflated; the bytes do not depend on it.
bool MakeIndexedImageData(int32_t width, int32_t height, int depth, const uint8_t* const* rows,
                          const std::vector<uint32_t>& palette, const PngCompression& compression,
                          IndexedImageData* out, RowProgress progress = RowProgress());

// One row packed most significant bits first, each index renumbered by
// fileIndex; out receives (width x depth + 7) / 8 bytes.
void PackIndexRow(const uint8_t* indexes, int32_t width, int depth, const uint8_t* fileIndex,
                  uint8_t* out);

}  // namespace mqxio

#endif
