// POSIX pieces of WriteFileReplacing that are tested on their own.
#ifndef MQX_BITMAP_FILE_POSIX_H
#define MQX_BITMAP_FILE_POSIX_H

#if !defined(_WIN32)

#include <cstddef>

#include "bitmap/file_replace.h"

namespace mqx {

// Writes every part, in order, to fd with as few writev calls as the kernel
// allows: a short write resumes where it stopped, an interrupted one is
// retried. False when a write fails or writes nothing.
bool WriteParts(int fd, const FilePart* parts, int partCount);

// A save names its temporary after the target, so that a later save of the
// same target finds what a killed one left without listing the directory:
// ".mqx-" 16 hex digits of a hash of the target's name "-" n ".tmp", for n
// from 0 to TARGET_TEMPORARY_NAMES - 1, the lowest one free taken (saves of
// one target at the same moment take the next ones). Past them, a save
// takes a name of its own.
constexpr unsigned TARGET_TEMPORARY_NAMES = 8;

// Writes the temporary name number of the target named targetName (its name
// in its directory) at out, zero-terminated, and returns its length (27).
std::size_t PutTemporaryName(char* out, const char* targetName, unsigned number);

// Removes the entry name (from the directory descriptor directory, or a
// path from AT_FDCWD) when it is a temporary left over by a save of this
// user: a regular file of ours that no writer holds locked. True when the
// name is free now (removed, or there was none); false when a live writer,
// another user or anything else holds it.
bool ClearIfStale(int directory, const char* name);

// Removes what killed saves of the target named targetName left: each of
// its temporary names, written at temp + prefix (temp holds the directory's
// path in its prefix bytes where directory is AT_FDCWD), cleared if stale.
// Best effort; says nothing.
void RemoveTargetLeftovers(int directory, char* temp, std::size_t prefix, const char* targetName);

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
