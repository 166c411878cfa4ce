// Row filters for the image data of an indexed PNG, whose pixels are one
// byte or less: each byte is predicted from the byte to its left and the
// bytes above, and the difference is stored.
#ifndef MQX_TOOLS_PNG_ROW_FILTER_H
#define MQX_TOOLS_PNG_ROW_FILTER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "png_rows.h"

namespace mqxio {

// Writes row filtered by filter to out (rowBytes bytes, without the filter
// byte); prior is the row above, or null for the first row (zeros).
void FilterRow(PngFilter filter, const uint8_t* row, const uint8_t* prior, uint8_t* out,
               size_t rowBytes);

// Picks each row's filter as the one whose bytes have the least entropy
// (a histogram per candidate), a cheap stand-in for what deflate makes of
// them. Holds the scratch of one image's rows.
class RowFilterChooser {
 public:
  explicit RowFilterChooser(size_t rowBytes);
  // Writes the chosen filter's type to out[0] and the filtered bytes after it.
  void Filter(const uint8_t* row, const uint8_t* prior, uint8_t* out);

 private:
  size_t rowBytes_;
  std::vector<uint8_t> candidate_;
  std::vector<int64_t> weight_;  // weight_[n] = n log2 n in 1/1024ths
};

}  // namespace mqxio

#endif
