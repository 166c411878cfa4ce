// Writing a whole file by a UTF-16 path so that the target is replaced only
// once the new file is complete. One implementation per platform.
#ifndef MQX_BITMAP_FILE_REPLACE_H
#define MQX_BITMAP_FILE_REPLACE_H

#include <cstddef>

#include "mqxReduce.h"

namespace mqx {

// One contiguous piece of the file's contents.
struct FilePart {
  const void* data;
  std::size_t size;
};

// Writes the parts, in order, to a new file beside path, then renames it over
// path. Returns true when every step succeeded. On any failure the temporary
// file is removed, whatever was at path stays as it was, and false is returned.
// An empty path or one that is not valid UTF-16 fails without touching the
// file system.
bool WriteFileReplacing(const mqxChar16* path, const FilePart* parts, int partCount);

}  // namespace mqx

#endif
