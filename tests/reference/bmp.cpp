// Plain model of the indexed BMP writer.
#include "reference/bmp.h"

#include <cstdio>
#include <string>

namespace mqxref {
namespace {

// Emits the low byte first whatever the host's byte order, as the BMP format requires: the value
// 40 in 4 bytes becomes 28 00 00 00 in hex.
void Put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> BmpFileBytes(const uint8_t* src, int32_t width, int32_t height,
                                  const uint32_t* colorTable, int32_t bitsPerPixel) {
  if (width <= 0 || height <= 0) return {};
  if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8) return {};
  // The source holds one index per byte at every output depth, so its stride is computed for 8
  // bits and differs from the file's stride.
  const int64_t inStride = (int64_t{width} * 8 + 31) / 32 * 4;
  if (inStride * height > INT32_MAX) return {};
  const int32_t perByte = 8 / bitsPerPixel;
  const int32_t colors = 1 << bitsPerPixel;
  const int32_t tableBytes = colors * 4;
  // Bytes that carry pixels, before padding. Width 10 at 1 bit packs into 2 bytes, while the
  // stride is 4, so two zero bytes follow.
  const int64_t packedRow = width / perByte + (width % perByte != 0 ? 1 : 0);
  const int64_t stride = (int64_t{width} * bitsPerPixel + 31) / 32 * 4;
  const int64_t imageSize = stride * height;
  // The 14-byte file header and 40-byte info header make 54. At 8 bits the table adds 1024, so
  // pixel data starts at offset 1078.
  const int64_t fileSize = 54 + tableBytes + imageSize;
  if (fileSize > INT32_MAX) return {};

  std::vector<uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  Put(out, uint32_t(fileSize), 4);
  Put(out, 0, 2);
  Put(out, 0, 2);
  Put(out, uint32_t(54 + tableBytes), 4);
  Put(out, 40, 4);
  Put(out, uint32_t(width), 4);
  Put(out, uint32_t(height), 4);
  Put(out, 1, 2);
  Put(out, uint32_t(bitsPerPixel), 2);
  Put(out, 0, 4);
  Put(out, uint32_t(imageSize), 4);
  Put(out, 0, 4);
  Put(out, 0, 4);
  Put(out, uint32_t(colors), 4);
  Put(out, 0, 4);
  for (int32_t i = 0; i < colors; ++i) Put(out, colorTable[i], 4);
  // Rows are written in source order. The height in the header is positive, which in BMP means
  // bottom-up, so the first source row is the bottom of the picture.
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* in = src + r * inStride;
    for (int64_t k = 0; k < stride; ++k) {
      uint32_t acc = 0;
      if (k < packedRow) {
        for (int32_t p = 0; p < perByte; ++p) {
          // The shift runs even past the row's end, so the leftmost pixel lands in the high bits.
          // At 4 bits, pixels 3 and 10 give 0x3A, and a lone final 3 gives 0x30. Indices must fit
          // the depth, since they are ORed in whole.
          acc = (acc << bitsPerPixel) & 0xFF;
          const int64_t x = k * perByte + p;
          if (x < width) acc |= in[x];
        }
      }
      out.push_back(uint8_t(acc));
    }
  }
  return out;
}

int32_t SaveFileBMPW(const PathChar* path, const uint8_t* src, int32_t width, int32_t height,
                     const uint32_t* colorTable, int32_t bitsPerPixel) {
  if (path == nullptr) return 0;
  const std::vector<uint8_t> bytes = BmpFileBytes(src, width, height, colorTable, bitsPerPixel);
  // Checked before opening, so refused arguments neither create nor truncate a file.
  if (bytes.empty()) return 0;
#if defined(_WIN32)
  FILE* file = _wfopen(path, L"wb");
#else
  std::string name;
  for (const PathChar* p = path; *p != 0; ++p) {
    uint32_t cp = uint16_t(*p);
    if (cp >= 0xDC00 && cp <= 0xDFFF) return 0;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // When the high surrogate is the last unit, this reads the terminating zero, which fails the
      // range test and refuses the path.
      const uint32_t low = uint16_t(p[1]);
      if (low < 0xDC00 || low > 0xDFFF) return 0;
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      ++p;
    }
    if (cp < 0x80) {
      name += char(cp);
    } else if (cp < 0x800) {
      name += char(0xC0 | (cp >> 6));
      name += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      name += char(0xE0 | (cp >> 12));
      name += char(0x80 | ((cp >> 6) & 0x3F));
      name += char(0x80 | (cp & 0x3F));
    } else {
      name += char(0xF0 | (cp >> 18));
      name += char(0x80 | ((cp >> 12) & 0x3F));
      name += char(0x80 | ((cp >> 6) & 0x3F));
      name += char(0x80 | (cp & 0x3F));
    }
  }
  FILE* file = std::fopen(name.c_str(), "wb");
#endif
  if (file == nullptr) return 0;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Closing flushes buffered data and can fail on its own, so its result counts too. It runs even
  // after a short write.
  const bool closed = std::fclose(file) == 0;
  return written && closed ? 1 : 0;
}

}  // namespace mqxref
