// Filtering rows of one-byte (or packed) samples, and the per-row choice.
#include "png_row_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mqxio {

void FilterRow(PngFilter filter, const uint8_t* row, const uint8_t* prior, uint8_t* out,
               size_t rowBytes) {
  if (rowBytes == 0) return;
  const bool first = prior == nullptr;
  // Above the first row every byte is 0.
  auto above = [&](size_t i) { return first ? 0 : int{prior[i]}; };
  switch (filter) {
    case kPngFilterNone:
      std::memcpy(out, row, rowBytes);
      return;
    case kPngFilterSub:
      out[0] = row[0];
      for (size_t i = 1; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - 1]);
      return;
    case kPngFilterUp:
      if (first) {
        std::memcpy(out, row, rowBytes);
        return;
      }
      for (size_t i = 0; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
      return;
    case kPngFilterAverage:
      out[0] = static_cast<uint8_t>(row[0] - (above(0) >> 1));
      for (size_t i = 1; i < rowBytes; ++i) {
        out[i] = static_cast<uint8_t>(row[i] - ((row[i - 1] + above(i)) >> 1));
      }
      return;
    case kPngFilterPaeth:
      out[0] = static_cast<uint8_t>(row[0] - above(0));
      for (size_t i = 1; i < rowBytes; ++i) {
        out[i] = static_cast<uint8_t>(row[i] - PaethPredictor(row[i - 1], above(i), above(i - 1)));
      }
      return;
  }
}

namespace {

int64_t Weight(uint64_t n) {
  const double v = static_cast<double>(n);
  return n < 2 ? 0 : static_cast<int64_t>(std::llround(v * std::log2(v) * 1024.0));
}

// Counts up to this are looked up; a wider row's larger counts are computed.
constexpr size_t kWeightTable = size_t{1} << 16;

}  // namespace

RowFilterChooser::RowFilterChooser(size_t rowBytes)
    : rowBytes_(rowBytes), candidate_(rowBytes), weight_(std::min(rowBytes, kWeightTable) + 1) {
  for (size_t n = 0; n < weight_.size(); ++n) weight_[n] = Weight(n);
}

void RowFilterChooser::Filter(const uint8_t* row, const uint8_t* prior, uint8_t* out) {
  // A row's entropy in bits is N log2 N - sum of n log2 n over its byte
  // counts n: the least entropy is the largest sum. Ties keep the earlier
  // filter, None first.
  int64_t best = -1;
  for (uint8_t filter = kPngFilterNone; filter <= kPngFilterPaeth; ++filter) {
    FilterRow(static_cast<PngFilter>(filter), row, prior, candidate_.data(), rowBytes_);
    uint64_t counts[256] = {0};
    for (size_t i = 0; i < rowBytes_; ++i) ++counts[candidate_[i]];
    int64_t sum = 0;
    for (uint64_t n : counts) sum += n < weight_.size() ? weight_[n] : Weight(n);
    if (sum > best) {
      best = sum;
      out[0] = filter;
      std::memcpy(out + 1, candidate_.data(), rowBytes_);
    }
  }
}

}  // namespace mqxio
