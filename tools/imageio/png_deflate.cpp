// Deflating PNG image data whole with libdeflate.
#include "png_deflate.h"

#include <libdeflate.h>

#include <utility>

#include "large_memory.h"

namespace mqxio {

DeflatedRows::~DeflatedRows() { ReleaseLarge(data_, capacity_); }

void DeflatedRows::swap(DeflatedRows& other) {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
}

bool DeflatedRows::Deflate(const uint8_t* raw, size_t bytes, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  if (compressor == nullptr) return false;
  const size_t bound = libdeflate_zlib_compress_bound(compressor, bytes);
  size_ = 0;
  if (bound > capacity_) {
    ReleaseLarge(data_, capacity_);
    capacity_ = 0;
    data_ = static_cast<uint8_t*>(AllocateLarge(bound));
    if (data_ != nullptr) capacity_ = bound;
  }
  if (data_ != nullptr) size_ = libdeflate_zlib_compress(compressor, raw, bytes, data_, capacity_);
  libdeflate_free_compressor(compressor);
  return size_ != 0;
}

}  // namespace mqxio
