// Plain model of VRAMSaveFileBMPW: the file's bytes built field by field.
#ifndef MQX_TESTS_REFERENCE_BMP_H
#define MQX_TESTS_REFERENCE_BMP_H

#include <cstdint>
#include <vector>

namespace mqxref {

// The UTF-16 code unit of the public header's mqxChar16.
#if defined(_WIN32)
using PathChar = wchar_t;
#else
using PathChar = char16_t;
#endif

// The complete file VRAMSaveFileBMPW writes for these arguments; empty when it
// would fail its argument or size checks.
std::vector<uint8_t> BmpFileBytes(const uint8_t* src, int32_t width, int32_t height,
                                  const uint32_t* colorTable, int32_t bitsPerPixel);

// Writes BmpFileBytes to path with plain "wb" and checked writes; 1 or 0.
int32_t SaveFileBMPW(const PathChar* path, const uint8_t* src, int32_t width, int32_t height,
                     const uint32_t* colorTable, int32_t bitsPerPixel);

}  // namespace mqxref

#endif
