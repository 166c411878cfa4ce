// The chunk structure of a PNG file held in memory, as the fast decoder
// takes it: every chunk framed within the file and its CRC right, IHDR
// first, the IDAT chunks in one run, IEND at the end. Anything else is left
// to libpng.
#ifndef MQX_TOOLS_PNG_CHUNKS_H
#define MQX_TOOLS_PNG_CHUNKS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mqxio {

struct PngChunks {
  // The fields of IHDR.
  uint32_t width = 0, height = 0;
  uint8_t depth = 0, colorType = 0, compression = 0, filterMethod = 0, interlace = 0;
  // Where the data of each IDAT chunk lies in the file, in order.
  struct Span {
    size_t offset, length;
  };
  std::vector<Span> idat;
  size_t idatBytes = 0;  // their total
  // The file as libpng is to read its other chunks: the signature, IHDR with
  // width and height 1 (the real ones are checked by the caller), every
  // chunk but IDAT as it stands, and in place of the IDAT run one IDAT of an
  // empty zlib stream. None of these chunks depends on the image's size, and
  // libpng then allocates rows of one pixel.
  std::vector<uint8_t> stream;
};

// Walks the chunks of the PNG file[0, size) up to IEND; false (chunks in an
// unknown state) when it is not as described above.
bool WalkPngChunks(const uint8_t* file, size_t size, PngChunks* chunks);

// Moves the data of the IDAT chunks of file together at the place of the
// first, as one zlib stream; returns its start. The file's chunk structure
// is then gone.
uint8_t* JoinIdatData(uint8_t* file, const PngChunks& chunks);

}  // namespace mqxio

#endif
