// Caller buffers with guard bytes on both sides, so a test can prove that an
// export wrote nothing outside (or, on failure, nothing at all inside) them.
// Under AddressSanitizer the guards are also poisoned, so that any read or
// write of them is reported at once.
#ifndef MQX_TESTS_SUPPORT_GUARDED_H
#define MQX_TESTS_SUPPORT_GUARDED_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MQX_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MQX_TEST_ASAN 1
#endif
#if defined(MQX_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace mqxtest {

template <typename T>
class Guarded {
 public:
  static constexpr std::size_t kGuard = 64;  // bytes on each side, whole shadow granules
  static constexpr uint8_t kGuardByte = 0xA5;

  explicit Guarded(std::size_t count, uint8_t fill = 0x5A)
      : count_(count), bytes_(count * sizeof(T) + 2 * kGuard, kGuardByte) {
    std::memset(bytes_.data() + kGuard, fill, count * sizeof(T));
    Poison();
  }
  Guarded(const std::vector<T>& values) : Guarded(values.size()) {
    if (!values.empty()) std::memcpy(data(), values.data(), values.size() * sizeof(T));
  }
  Guarded(const Guarded& other) : count_(other.count_) {
    other.Unpoison();
    bytes_ = other.bytes_;
    other.Poison();
    Poison();
  }
  Guarded& operator=(const Guarded& other) {
    if (this != &other) *this = Guarded(other);
    return *this;
  }
  Guarded(Guarded&& other) noexcept : count_(other.count_), bytes_(std::move(other.bytes_)) {
    other.count_ = 0;
  }
  Guarded& operator=(Guarded&& other) noexcept {
    if (this != &other) {
      Unpoison();
      count_ = std::exchange(other.count_, 0);
      bytes_ = std::move(other.bytes_);
    }
    return *this;
  }
  ~Guarded() { Unpoison(); }

  T* data() { return reinterpret_cast<T*>(bytes_.data() + kGuard); }
  const T* data() const { return reinterpret_cast<const T*>(bytes_.data() + kGuard); }
  T& operator[](std::size_t i) { return data()[i]; }
  std::size_t size() const { return count_; }
  std::vector<T> values() const { return std::vector<T>(data(), data() + count_); }

  // True when no guard byte has changed.
  bool GuardsIntact() const {
    Unpoison();
    bool intact = true;
    for (std::size_t i = 0; i < kGuard; ++i) {
      if (bytes_[i] != kGuardByte || bytes_[bytes_.size() - 1 - i] != kGuardByte) intact = false;
    }
    Poison();
    return intact;
  }
  // The whole buffer, guards included, for "nothing changed" comparisons: a
  // copy taken now, valid until the next call.
  const std::vector<uint8_t>& raw() const {
    Unpoison();
    snapshot_ = bytes_;
    Poison();
    return snapshot_;
  }

 private:
  void Poison() const {
#if defined(MQX_TEST_ASAN)
    if (bytes_.empty()) return;
    ASAN_POISON_MEMORY_REGION(bytes_.data(), kGuard);
    ASAN_POISON_MEMORY_REGION(bytes_.data() + bytes_.size() - kGuard, kGuard);
#endif
  }
  void Unpoison() const {
#if defined(MQX_TEST_ASAN)
    if (!bytes_.empty()) ASAN_UNPOISON_MEMORY_REGION(bytes_.data(), bytes_.size());
#endif
  }

  std::size_t count_;
  std::vector<uint8_t> bytes_;
  mutable std::vector<uint8_t> snapshot_;
};

}  // namespace mqxtest

#endif
