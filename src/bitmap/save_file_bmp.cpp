// VRAMSaveFileBMPW: 8-bit index rows written as a 1-, 4- or 8-bit BMP file.
#include <cstddef>
#include <cstdint>

#include "bitmap/bmp_pack.h"
#include "bitmap/file_replace.h"
#include "frame/scratch.h"
#include "mqxReduce.h"

extern "C" MQX_API int32_t MQX_CALL VRAMSaveFileBMPW(const mqxChar16* path, const uint8_t* src,
                                                     int32_t width, int32_t height,
                                                     const uint32_t* colorTable,
                                                     int32_t bitsPerPixel) {
  if (path == nullptr || width <= 0 || height <= 0) return 0;
  if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8) return 0;
  mqx::BmpLayout layout;
  if (!mqx::PlanBmp(width, height, bitsPerPixel, &layout)) return 0;

  uint8_t* packed =
      static_cast<uint8_t*>(mqx::ScratchAllocate(static_cast<std::size_t>(layout.imageSize)));
  if (packed == nullptr) return 0;
  mqx::PackBmpRows(src, layout, packed);
  uint8_t headers[mqx::BMP_HEADER_BYTES];
  mqx::WriteBmpHeaders(layout, headers);

  // The color table goes out byte for byte in memory order: blue, green, red,
  // and the entry's top byte as the reserved byte.
  const mqx::FilePart parts[] = {
      {headers, sizeof headers},
      {colorTable, static_cast<std::size_t>(layout.tableBytes)},
      {packed, static_cast<std::size_t>(layout.imageSize)},
  };
  const bool written = mqx::WriteFileReplacing(path, parts, 3);
  mqx::ScratchRelease(packed);
  return written ? 1 : 0;
}
