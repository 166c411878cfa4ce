// A typed scratch block that releases itself: for the extension exports,
// whose several tables must all be released on every way out of a call.
#ifndef MQX_FRAME_SCRATCH_ARRAY_H
#define MQX_FRAME_SCRATCH_ARRAY_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "frame/scratch.h"

namespace mqx {

template <typename T>
class ScratchArray {
  static_assert(std::is_trivially_copyable<T>::value, "scratch holds plain data");
  static_assert(alignof(T) <= alignof(std::max_align_t),
                "scratch blocks are aligned as malloc's: keep over-aligned types on the stack");

 public:
  ScratchArray() = default;
  ScratchArray(const ScratchArray&) = delete;
  ScratchArray& operator=(const ScratchArray&) = delete;
  ~ScratchArray() { ScratchRelease(data_); }

  // count elements, uninitialized (zeroed with zeroed); false when the heap
  // refuses or the size does not fit. Any earlier block is released first.
  bool Obtain(std::size_t count, bool zeroed = false) {
    ScratchRelease(data_);
    data_ = nullptr;
    size_ = 0;
    if (count > SIZE_MAX / sizeof(T)) return false;
    const std::size_t bytes = (count == 0 ? 1 : count) * sizeof(T);
    data_ = static_cast<T*>(zeroed ? ScratchAllocateZeroed(bytes) : ScratchAllocate(bytes));
    if (data_ == nullptr) return false;
    size_ = count;
    return true;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace mqx

#endif
