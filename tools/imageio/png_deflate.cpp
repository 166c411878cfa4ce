// Deflating PNG image data whole with libdeflate.
#include "png_deflate.h"

#include <libdeflate.h>

#include <utility>

#include "large_memory.h"
#include "poll_thread.h"

namespace mqxio {
namespace {

// What a watched deflate polls: how far the output block has been written,
// by the pages the kernel has backed (libdeflate writes its stream front to
// back).
struct StreamWatch {
  DeflateWatch watch;
  const uint8_t* block;
  size_t bytes;
  static void Poll(void* context) {
    const auto* self = static_cast<const StreamWatch*>(context);
    self->watch.report(self->watch.context, WrittenBytes(self->block, self->bytes));
  }
};

}  // namespace

DeflatedRows::~DeflatedRows() { ReleaseLarge(data_, capacity_); }

void DeflatedRows::swap(DeflatedRows& other) {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
}

bool DeflatedRows::Deflate(const uint8_t* raw, size_t bytes, int level, DeflateWatch watch) {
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
  if (data_ != nullptr) {
    if (watch.report != nullptr && WatchPages(data_, capacity_)) {
      StreamWatch stream{watch, data_, capacity_};
      PollThread poll(StreamWatch::Poll, &stream);
      size_ = libdeflate_zlib_compress(compressor, raw, bytes, data_, capacity_);
    } else {
      size_ = libdeflate_zlib_compress(compressor, raw, bytes, data_, capacity_);
    }
  }
  libdeflate_free_compressor(compressor);
  return size_ != 0;
}

}  // namespace mqxio
