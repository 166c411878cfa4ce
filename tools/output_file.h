// Writing the reduced image to its output: indexed PNG or BMP, by the
// host's one policy for replacing files.
#ifndef MQX_TOOLS_OUTPUT_FILE_H
#define MQX_TOOLS_OUTPUT_FILE_H

#include <cstdint>
#include <string>

#include "atomic_output.h"
#include "reduce_image.h"

namespace mqxtool {

// Finishes an output opened by out->Create(path): writes result as BMP (bits
// per pixel 1, 4 or 8) or PNG and commits it. Returns an exit code, having
// reported any failure.
int WriteResult(const std::string& path, bool bmp, int32_t bits, const ReduceResult& result,
                AtomicOutput* out);

}  // namespace mqxtool

#endif
