// UTF-16 to UTF-8 conversion of file names for platforms whose paths are bytes.
#ifndef MQX_BITMAP_UTF16_H
#define MQX_BITMAP_UTF16_H

#include <cstddef>
#include <cstdint>

#include "mqxReduce.h"

namespace mqx {

// Converts the zero-terminated UTF-16 string text into zero-terminated UTF-8
// at out (capacity bytes, terminator included). Returns the length without the
// terminator, or -1 for an unpaired surrogate or when out is too small.
int64_t Utf16ToUtf8(const mqxChar16* text, char* out, std::size_t capacity);

}  // namespace mqx

#endif
