// One zlib stream of PNG image data, deflated in one call of libdeflate.
#ifndef MQX_TOOLS_PNG_DEFLATE_H
#define MQX_TOOLS_PNG_DEFLATE_H

#include <cstddef>
#include <cstdint>

namespace mqxio {

// Told now and then, from another thread, how many bytes of the stream a
// Deflate has written so far: libdeflate makes the stream in one call, which
// says nothing until it returns.
struct DeflateWatch {
  void (*report)(void* context, size_t written) = nullptr;
  void* context = nullptr;
};

// A zlib stream in a block of AllocateLarge.
class DeflatedRows {
 public:
  DeflatedRows() = default;
  DeflatedRows(const DeflatedRows&) = delete;
  DeflatedRows& operator=(const DeflatedRows&) = delete;
  ~DeflatedRows();
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  void swap(DeflatedRows& other);

  // Deflates raw[0, bytes) at libdeflate's level 0 (stored) to 12. False
  // when the memory cannot be had. With a watch whose report is set, the
  // stream's growth is reported every 20 ms or so where it can be seen (a
  // block of its own mapping on Linux); the bytes are the same either way.
  bool Deflate(const uint8_t* raw, size_t bytes, int level, DeflateWatch watch = DeflateWatch());

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
};

// Image data of more than this many bytes is deflated row by row by libpng
// instead, which needs no second copy of it.
constexpr size_t kMaxDeflatedRowBytes = size_t{256} << 20;

}  // namespace mqxio

#endif
