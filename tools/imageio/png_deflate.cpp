// Packing index rows and deflating them whole with libdeflate.
#include "png_deflate.h"

#include <libdeflate.h>

#include <cstring>

#include "large_memory.h"

namespace mqxio {
namespace {

// libdeflate's level 1: measured on photographs reduced to 16 and 256
// colors, 2.5 times as fast as zlib's level 1 and 3 to 8 percent smaller;
// level 2 is half as fast again for 2 to 4 percent. Row filters rarely pay
// for palette indexes.
constexpr int kLevel = 1;

// One row: filter type 0, then the indexes packed most significant first.
void PackRow(const uint8_t* indexes, int32_t width, int depth, uint8_t* out) {
  *out++ = 0;
  if (depth == 8) {
    std::memcpy(out, indexes, static_cast<size_t>(width));
    return;
  }
  const int perByte = 8 / depth;
  for (int32_t x = 0; x < width; x += perByte) {
    unsigned byte = 0;
    for (int k = 0; k < perByte; ++k) {
      byte = byte << depth | (x + k < width ? indexes[x + k] : 0u);
    }
    *out++ = static_cast<uint8_t>(byte);
  }
}

struct Block {
  uint8_t* data = nullptr;
  size_t bytes = 0;
  ~Block() { ReleaseLarge(data, bytes); }
};

}  // namespace

DeflatedRows::~DeflatedRows() { ReleaseLarge(data_, capacity_); }

bool DeflatedRows::Deflate(int32_t width, int32_t height, int depth, const uint8_t* const* rows) {
  const size_t rowBytes = (size_t(width) * size_t(depth) + 7) / 8 + 1;
  Block raw;
  raw.bytes = rowBytes * size_t(height);
  raw.data = static_cast<uint8_t*>(AllocateLarge(raw.bytes));
  if (raw.data == nullptr) return false;
  for (int32_t y = 0; y < height; ++y)
    PackRow(rows[y], width, depth, raw.data + size_t(y) * rowBytes);

  libdeflate_compressor* compressor = libdeflate_alloc_compressor(kLevel);
  if (compressor == nullptr) return false;
  const size_t bound = libdeflate_zlib_compress_bound(compressor, raw.bytes);
  ReleaseLarge(data_, capacity_);
  size_ = 0;
  capacity_ = bound;
  data_ = static_cast<uint8_t*>(AllocateLarge(bound));
  if (data_ != nullptr) {
    size_ = libdeflate_zlib_compress(compressor, raw.data, raw.bytes, data_, bound);
  }
  libdeflate_free_compressor(compressor);
  return size_ != 0;
}

}  // namespace mqxio
