// Reads fuzzer input front to back: sizes and arguments come from the leading
// bytes, and a drained input keeps yielding zeros so every harness stays total.
#ifndef MQX_FUZZ_SUPPORT_FUZZ_INPUT_H
#define MQX_FUZZ_SUPPORT_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "support/extreme_sizes.h"

namespace mqxfuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  bool Bit() { return (Byte() & 1) != 0; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{Byte()} << (8 * i);
    return v;
  }
  int32_t I32() {
    const uint32_t v = U32();
    int32_t s;
    std::memcpy(&s, &v, sizeof s);
    return s;
  }
  double Double() {
    uint64_t bits = U32();
    bits |= uint64_t{U32()} << 32;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  // A value in lo..hi (inclusive); hi >= lo.
  int32_t Range(int32_t lo, int32_t hi) {
    const uint64_t span = static_cast<uint64_t>(int64_t{hi} - lo) + 1;
    const uint64_t raw = span > 0xFFFF ? U32() : span > 0xFF ? U16() : Byte();
    return static_cast<int32_t>(lo + static_cast<int64_t>(raw % span));
  }
  // One of a few values that break argument checks: zero, negatives, the
  // extremes, and sizes whose products overflow 32 bits.
  int32_t Hostile() {
    static const int32_t kValues[] = {0,     -1,    -2,         INT32_MIN,  INT32_MIN + 1,
                                      65536, 65537, 1 << 20,    INT32_MAX,  INT32_MAX - 1,
                                      46341, -256,  0x40000000, 0x7FFFFFF0, -65536};
    return kValues[Byte() % (sizeof kValues / sizeof kValues[0])];
  }

  // Sets width and height to a pair of the shared table of extreme sizes for
  // which refused(pair) holds: the first such pair from a drawn position on.
  // Every export has dozens (and refuses 0 x 0, the answer should none fit).
  template <typename Refused>
  void RefusedExtremeSize(Refused refused, int32_t& width, int32_t& height) {
    width = 0;
    height = 0;
    const auto& table = mqxtest::ExtremeSizes();
    const std::size_t first = U16() % table.size();
    for (std::size_t i = 0; i < table.size(); ++i) {
      const mqxtest::SizePair& pair = table[(first + i) % table.size()];
      if (!refused(pair)) continue;
      width = pair.width;
      height = pair.height;
      return;
    }
  }
  // A pair of the table whose pixel count does not fit int32_t.
  void OverflowingPixelSize(int32_t& width, int32_t& height) {
    RefusedExtremeSize([](mqxtest::SizePair p) { return !mqxtest::PixelsFit(p.width, p.height); },
                       width, height);
  }

  std::size_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }
  // Fills bytes from the input, cycling over what is left so that short
  // inputs still give varied pixels; zeros once the input is empty.
  void Fill(void* out, std::size_t bytes) {
    if (bytes == 0) return;
    uint8_t* o = static_cast<uint8_t*>(out);
    const std::size_t left = remaining();
    if (left == 0) {
      std::memset(o, 0, bytes);
      return;
    }
    for (std::size_t i = 0; i < bytes; ++i) o[i] = data_[pos_ + i % left];
    pos_ += bytes < left ? bytes : left;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace mqxfuzz

#endif
