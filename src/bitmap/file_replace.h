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
// directory that takes the target's place once complete. On Linux it has
// no name until then and is named and renamed at once; on Windows it is
// deleted when closed and linked over the target before the close, or,
// where the file system makes no links, marked for deletion while written
// and renamed; elsewhere it is named from the start. On POSIX it takes the
// old file's permission bits.
// On any failure the temporary file is removed and whatever was at path
// stays as it was. A FIFO or device is written directly, and where the
// directory takes no new file but the target may be written, the target is
// rewritten in place (not atomic). Returns true when every step succeeded.
// An empty path or one that is not valid UTF-16 fails without touching the
// file system.
bool WriteFileReplacing(const mqxChar16* path, const FilePart* parts, int partCount);

#if defined(_WIN32) && defined(MQX_TESTING)
namespace testing {
// With refuse set, WriteFileReplacing behaves as on a file system that makes
// no hard links (FAT), and renames its temporary over the target.
void RefuseLinkedTemporary(bool refuse);
}  // namespace testing
#endif

}  // namespace mqx

#endif
