// UTF-16 to UTF-8 conversion; rejects unpaired surrogates instead of replacing them,
// so that a name never silently turns into a different one.
#include "bitmap/utf16.h"

namespace mqx {

int64_t Utf16ToUtf8(const mqxChar16* text, char* out, std::size_t capacity) {
  std::size_t n = 0;
  auto put = [&](uint32_t byte) {
    if (n + 1 >= capacity) return false;  // keep room for the terminator
    out[n++] = static_cast<char>(byte);
    return true;
  };
  for (std::size_t i = 0; text[i] != 0; ++i) {
    uint32_t cp = static_cast<uint16_t>(text[i]);
    if (cp >= 0xDC00 && cp <= 0xDFFF) return -1;  // low surrogate without a high one
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const uint32_t low =
          static_cast<uint16_t>(text[i + 1]);  // 0 at the terminator, which is no low surrogate
      if (low < 0xDC00 || low > 0xDFFF) return -1;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    bool fits;
    if (cp < 0x80) {
      fits = put(cp);
    } else if (cp < 0x800) {
      fits = put(0xC0 | (cp >> 6)) && put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      fits = put(0xE0 | (cp >> 12)) && put(0x80 | ((cp >> 6) & 0x3F)) && put(0x80 | (cp & 0x3F));
    } else {
      fits = put(0xF0 | (cp >> 18)) && put(0x80 | ((cp >> 12) & 0x3F)) &&
             put(0x80 | ((cp >> 6) & 0x3F)) && put(0x80 | (cp & 0x3F));
    }
    if (!fits) return -1;
  }
  if (capacity == 0) return -1;
  out[n] = '\0';
  return static_cast<int64_t>(n);
}

}  // namespace mqx
