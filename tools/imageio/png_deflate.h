// The image data of an indexed PNG in one call of libdeflate: index rows
// packed to the bit depth, each after filter type 0, deflated at level 1.
#ifndef MQX_TOOLS_PNG_DEFLATE_H
#define MQX_TOOLS_PNG_DEFLATE_H

#include <cstddef>
#include <cstdint>

namespace mqxio {

// A zlib stream in a block of AllocateLarge.
class DeflatedRows {
 public:
  DeflatedRows() = default;
  DeflatedRows(const DeflatedRows&) = delete;
  DeflatedRows& operator=(const DeflatedRows&) = delete;
  ~DeflatedRows();
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

  // rows[y] holds width indexes, one a byte, below 2^depth (depth 1, 2, 4
  // or 8). False when the memory cannot be had.
  bool Deflate(int32_t width, int32_t height, int depth, const uint8_t* const* rows);

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
};

// Image data of more than this many bytes is deflated row by row by libpng
// instead, which needs no second copy of it.
constexpr size_t kMaxDeflatedRowBytes = size_t{256} << 20;

}  // namespace mqxio

#endif
