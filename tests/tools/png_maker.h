// PNG files made byte by byte for the decoder tests: rows filtered by the
// filter each row asks for, the image data cut into IDAT chunks of chosen
// sizes, and any chunks placed before or after them.
#ifndef MQX_TESTS_TOOLS_PNG_MAKER_H
#define MQX_TESTS_TOOLS_PNG_MAKER_H

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace mqxtest {

using Bytes = std::vector<uint8_t>;

inline void PutBe32(uint32_t v, Bytes* out) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

inline Bytes Chunk(const std::string& type, const Bytes& data) {
  Bytes out;
  PutBe32(static_cast<uint32_t>(data.size()), &out);
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  // (crc32 of a null buffer would start over)
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  PutBe32(static_cast<uint32_t>(crc), &out);
  return out;
}

inline Bytes Ihdr(uint32_t width, uint32_t height, int depth, int colorType, int interlace = 0) {
  Bytes data;
  PutBe32(width, &data);
  PutBe32(height, &data);
  data.push_back(static_cast<uint8_t>(depth));
  data.push_back(static_cast<uint8_t>(colorType));
  data.push_back(0);
  data.push_back(0);
  data.push_back(static_cast<uint8_t>(interlace));
  return Chunk("IHDR", data);
}

inline int ChannelsOf(int colorType) {
  return colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
}

inline size_t RowBytes(uint32_t width, int depth, int colorType) {
  return (size_t(width) * size_t(depth) * size_t(ChannelsOf(colorType)) + 7) / 8;
}

inline uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The filtered image data of rows (each rowBytes long, undone), row y
// filtered by filters[y % filters.size()]; bpp as the format counts it.
inline Bytes FilterRows(const std::vector<Bytes>& rows, const std::vector<int>& filters, int bpp) {
  Bytes out;
  Bytes zero(rows.empty() ? 0 : rows[0].size(), 0);
  for (size_t y = 0; y < rows.size(); ++y) {
    const Bytes& row = rows[y];
    const Bytes& prior = y == 0 ? zero : rows[y - 1];
    const int filter = filters[y % filters.size()];
    out.push_back(static_cast<uint8_t>(filter));
    for (size_t i = 0; i < row.size(); ++i) {
      const int a = i >= size_t(bpp) ? row[i - bpp] : 0;
      const int b = prior[i];
      const int c = i >= size_t(bpp) ? prior[i - bpp] : 0;
      const int predictor = filter == 1   ? a
                            : filter == 2 ? b
                            : filter == 3 ? (a + b) / 2
                            : filter == 4 ? Paeth(a, b, c)
                                          : 0;
      out.push_back(static_cast<uint8_t>(row[i] - predictor));
    }
  }
  return out;
}

inline Bytes Deflate(const Bytes& raw, int level = 6) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level);
  out.resize(size);
  return out;
}

// A whole file: header, chunks before the image data, the zlib stream cut
// into IDAT chunks of at most idatSize bytes, chunks after it, IEND.
inline Bytes PngFile(const Bytes& ihdr, const Bytes& zlib, const Bytes& before = Bytes(),
                     const Bytes& after = Bytes(), size_t idatSize = 1 << 20) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes out(kSignature, kSignature + 8);
  out.insert(out.end(), ihdr.begin(), ihdr.end());
  out.insert(out.end(), before.begin(), before.end());
  for (size_t at = 0; at < zlib.size() || at == 0; at += idatSize) {
    const size_t n = std::min(idatSize, zlib.size() - at);
    const Bytes idat = Chunk("IDAT", Bytes(zlib.begin() + long(at), zlib.begin() + long(at + n)));
    out.insert(out.end(), idat.begin(), idat.end());
    if (n == 0) break;
  }
  out.insert(out.end(), after.begin(), after.end());
  const Bytes iend = Chunk("IEND", Bytes());
  out.insert(out.end(), iend.begin(), iend.end());
  return out;
}

// height rows of rowBytes bytes: a smooth gradient with noise, so that every
// predictor of every filter is chosen somewhere.
inline std::vector<Bytes> SampleRows(size_t rowBytes, uint32_t height, std::mt19937* rng) {
  std::vector<Bytes> rows(height, Bytes(rowBytes));
  for (uint32_t y = 0; y < height; ++y) {
    for (size_t i = 0; i < rowBytes; ++i) {
      const uint32_t noise = (*rng)() % 48;
      rows[y][i] = static_cast<uint8_t>(i * 3 + y * 5 + noise);
    }
  }
  return rows;
}

}  // namespace mqxtest

#endif
