// POSIX pieces of WriteFileReplacing that are tested on their own.
#ifndef MQX_BITMAP_FILE_POSIX_H
#define MQX_BITMAP_FILE_POSIX_H

#if !defined(_WIN32)

#include "bitmap/file_replace.h"

namespace mqx {

// Writes every part, in order, to fd with as few writev calls as the kernel
// allows: a short write resumes where it stopped, an interrupted one is
// retried. False when a write fails or writes nothing.
bool WriteParts(int fd, const FilePart* parts, int partCount);

// Whether name is one of the writer's temporary names: ".mqx-", hex digits
// and dashes, ".tmp".
bool IsTemporaryName(const char* name);

// Removes from the directory open as the descriptor directory (opened for
// reading; the call closes it) the temporaries that saves of this user left
// when they were killed between naming their file and renaming it over the
// target: every file of a temporary name that no writer holds locked. Best
// effort; says nothing.
void RemoveStaleTemporaries(int directory);

#if defined(MQX_TESTING)
namespace testing {
// With refuse set, WriteFileReplacing behaves as where the kernel or file
// system has no unnamed temporary files (O_TMPFILE), and takes a named one.
void RefuseUnnamedTemporary(bool refuse);
}  // namespace testing
#endif

}  // namespace mqx

#endif
#endif
