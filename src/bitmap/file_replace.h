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

// Writes the parts, in order, as the file at path. A symbolic link at path is
// followed (a dangling one too) and its target written instead. A regular
// file, or none, is replaced: the parts go to a new file in the target's
// directory (unnamed, or marked for deletion, until complete where the
// system allows, so that not even a kill leaves it behind), which is then
// renamed over the target, with the old file's permission bits on POSIX.
// On any failure the temporary file is removed and whatever was at path
// stays as it was. A FIFO or device is written directly, and where the
// directory takes no new file but the target may be written, the target is
// rewritten in place (not atomic). Returns true when every step succeeded.
// An empty path or one that is not valid UTF-16 fails without touching the
// file system.
bool WriteFileReplacing(const mqxChar16* path, const FilePart* parts, int partCount);

}  // namespace mqx

#endif
