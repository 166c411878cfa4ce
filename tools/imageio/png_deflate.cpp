// Deflating PNG image data whole with libdeflate.
#include "png_deflate.h"

#include <libdeflate.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "large_memory.h"

namespace mqxio {
namespace {

// A thread that reports how far the output block has been written, by the
// pages the kernel has backed (libdeflate writes its stream front to back),
// until it is stopped.
class StreamWatcher {
 public:
  StreamWatcher(DeflateWatch watch, const uint8_t* block, size_t bytes)
      : watch_(watch), block_(block), bytes_(bytes) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // No thread, no reports: the stream is made all the same.
    }
  }
  ~StreamWatcher() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  StreamWatcher(const StreamWatcher&) = delete;
  StreamWatcher& operator=(const StreamWatcher&) = delete;

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stop_; })) {
      watch_.report(watch_.context, WrittenBytes(block_, bytes_));
    }
  }

  const DeflateWatch watch_;
  const uint8_t* const block_;
  const size_t bytes_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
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
      StreamWatcher watcher(watch, data_, capacity_);
      size_ = libdeflate_zlib_compress(compressor, raw, bytes, data_, capacity_);
    } else {
      size_ = libdeflate_zlib_compress(compressor, raw, bytes, data_, capacity_);
    }
  }
  libdeflate_free_compressor(compressor);
  return size_ != 0;
}

}  // namespace mqxio
