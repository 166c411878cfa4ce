// Caller buffers for the fuzzers: guard bytes on both sides that are also
// poisoned under AddressSanitizer, so any stray read or write is reported at
// once and, without sanitizers, a stray write still shows in the guards.
#ifndef MQX_FUZZ_SUPPORT_FUZZ_BUFFERS_H
#define MQX_FUZZ_SUPPORT_FUZZ_BUFFERS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MQX_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MQX_FUZZ_ASAN 1
#endif
#if defined(MQX_FUZZ_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace mqxfuzz {

[[noreturn]] inline void Fail(const char* file, int line, const char* what, const char* detail) {
  std::fprintf(stderr, "\n%s:%d: invariant broken: %s\n  %s\n", file, line, what, detail);
  std::fflush(stderr);
  std::abort();
}

}  // namespace mqxfuzz

// FUZZ_CHECK(condition, printf-style detail...)
#define FUZZ_CHECK(cond, ...)                                                \
  do {                                                                       \
    if (!(cond)) {                                                           \
      char mqx_fuzz_detail_[512];                                            \
      std::snprintf(mqx_fuzz_detail_, sizeof mqx_fuzz_detail_, __VA_ARGS__); \
      ::mqxfuzz::Fail(__FILE__, __LINE__, #cond, mqx_fuzz_detail_);          \
    }                                                                        \
  } while (0)

namespace mqxfuzz {

template <typename T>
class Buffer {
 public:
  static constexpr std::size_t kGuard = 64;  // a multiple of the 8-byte shadow granule
  static constexpr uint8_t kGuardByte = 0xA5;

  // count elements, every byte set to fill.
  explicit Buffer(std::size_t count, uint8_t fill = 0x5A) : count_(count) {
    raw_ = static_cast<uint8_t*>(std::malloc(2 * kGuard + bytes()));
    if (!raw_) std::abort();
    std::memset(raw_, kGuardByte, kGuard);
    std::memset(raw_ + kGuard, fill, bytes());
    std::memset(raw_ + kGuard + bytes(), kGuardByte, kGuard);
    Poison();
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() {
    Unpoison();
    std::free(raw_);
  }

  T* data() { return reinterpret_cast<T*>(raw_ + kGuard); }
  const T* data() const { return reinterpret_cast<const T*>(raw_ + kGuard); }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  std::size_t size() const { return count_; }
  std::size_t bytes() const { return count_ * sizeof(T); }
  uint8_t* byte_data() { return raw_ + kGuard; }
  const uint8_t* byte_data() const { return raw_ + kGuard; }

  void Assign(const void* from) { std::memcpy(byte_data(), from, bytes()); }
  void Assign(const Buffer& from) { Assign(from.byte_data()); }
  std::vector<uint8_t> Snapshot() const {
    return std::vector<uint8_t>(byte_data(), byte_data() + bytes());
  }
  bool Equals(const std::vector<uint8_t>& snapshot) const {
    return snapshot.size() == bytes() && std::memcmp(snapshot.data(), byte_data(), bytes()) == 0;
  }
  bool Equals(const Buffer& other) const {
    return other.bytes() == bytes() && std::memcmp(other.byte_data(), byte_data(), bytes()) == 0;
  }
  // First differing element index, or size() when equal.
  std::size_t FirstDifference(const Buffer& other) const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (std::memcmp(&data()[i], &other.data()[i], sizeof(T)) != 0) return i;
    }
    return count_;
  }

  bool GuardsIntact() {
    Unpoison();
    bool intact = true;
    for (std::size_t i = 0; i < kGuard; ++i) {
      if (raw_[i] != kGuardByte || raw_[kGuard + bytes() + i] != kGuardByte) intact = false;
    }
    Poison();
    return intact;
  }

 private:
  void Poison() {
#if defined(MQX_FUZZ_ASAN)
    ASAN_POISON_MEMORY_REGION(raw_, kGuard);
    ASAN_POISON_MEMORY_REGION(raw_ + kGuard + bytes(), kGuard);
#endif
  }
  void Unpoison() {
#if defined(MQX_FUZZ_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(raw_, 2 * kGuard + bytes());
#endif
  }

  std::size_t count_;
  uint8_t* raw_ = nullptr;
};

// Aborts with a message naming the buffer when a guard byte has changed.
#define FUZZ_CHECK_GUARDS(buffer, call) \
  FUZZ_CHECK((buffer).GuardsIntact(), "%s wrote outside %s", call, #buffer)

}  // namespace mqxfuzz

#endif
