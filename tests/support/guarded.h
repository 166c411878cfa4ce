// Caller buffers with guard bytes on both sides, so a test can prove that an
// export wrote nothing outside (or, on failure, nothing at all inside) them.
#ifndef MQX_TESTS_SUPPORT_GUARDED_H
#define MQX_TESTS_SUPPORT_GUARDED_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mqxtest {

template <typename T>
class Guarded {
 public:
  static constexpr std::size_t kGuard = 64;  // bytes on each side
  static constexpr uint8_t kGuardByte = 0xA5;

  explicit Guarded(std::size_t count, uint8_t fill = 0x5A)
      : count_(count), bytes_(count * sizeof(T) + 2 * kGuard, kGuardByte) {
    std::memset(bytes_.data() + kGuard, fill, count * sizeof(T));
  }
  Guarded(const std::vector<T>& values) : Guarded(values.size()) {
    if (!values.empty()) std::memcpy(data(), values.data(), values.size() * sizeof(T));
  }

  T* data() { return reinterpret_cast<T*>(bytes_.data() + kGuard); }
  const T* data() const { return reinterpret_cast<const T*>(bytes_.data() + kGuard); }
  T& operator[](std::size_t i) { return data()[i]; }
  std::size_t size() const { return count_; }
  std::vector<T> values() const { return std::vector<T>(data(), data() + count_); }

  // True when no guard byte has changed.
  bool GuardsIntact() const {
    for (std::size_t i = 0; i < kGuard; ++i) {
      if (bytes_[i] != kGuardByte || bytes_[bytes_.size() - 1 - i] != kGuardByte) return false;
    }
    return true;
  }
  // The whole buffer, guards included, for "nothing changed" comparisons.
  const std::vector<uint8_t>& raw() const { return bytes_; }

 private:
  std::size_t count_;
  std::vector<uint8_t> bytes_;
};

}  // namespace mqxtest

#endif
