// mqxEncodeBMP: the file VRAMSaveFileBMPW writes, into the caller's memory.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bitmap/bmp_pack.h"
#include "mqxReduce.h"

extern "C" MQX_API int32_t MQX_CALL mqxEncodeBMP(const uint8_t* src, int32_t width, int32_t height,
                                                 const uint32_t* colorTable, int32_t bitsPerPixel,
                                                 uint8_t* out, int32_t outCapacity) {
  if (width <= 0 || height <= 0 || outCapacity < 0) return 0;
  if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8) return 0;
  mqx::BmpLayout layout;
  if (!mqx::PlanBmp(width, height, bitsPerPixel, &layout)) return 0;
  // Too small a buffer (0 to ask) gets the size and not one byte.
  if (outCapacity < layout.fileSize) return layout.fileSize;

  mqx::WriteBmpHeaders(layout, out);
  std::memcpy(out + mqx::BMP_HEADER_BYTES, colorTable, static_cast<std::size_t>(layout.tableBytes));
  mqx::PackBmpRows(src, layout, out + layout.dataOffset);
  return layout.fileSize;
}
