// RemoveStaleTemporaries for POSIX systems: the named temporaries of saves
// that were killed between naming their file and renaming it over the
// target, found by name, owner and a lock no live writer would leave free.
#if !defined(_WIN32)

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#include <unistd.h>

#include <cstring>

#include "bitmap/file_posix.h"

namespace mqx {

bool IsTemporaryName(const char* name) {
  constexpr char PREFIX[] = ".mqx-";
  constexpr char SUFFIX[] = ".tmp";
  const std::size_t length = std::strlen(name);
  const std::size_t fixed = sizeof PREFIX - 1 + sizeof SUFFIX - 1;
  if (length <= fixed || length > 64) return false;
  if (std::memcmp(name, PREFIX, sizeof PREFIX - 1) != 0) return false;
  if (std::memcmp(name + length - (sizeof SUFFIX - 1), SUFFIX, sizeof SUFFIX - 1) != 0) {
    return false;
  }
  for (std::size_t i = sizeof PREFIX - 1; i < length - (sizeof SUFFIX - 1); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
  }
  return true;
}

namespace {

// Removes the entry name of directory when it is a stale temporary of this
// user. *self is the effective user, asked for on the first match.
void RemoveIfStale(int directory, const char* name, bool* haveSelf, uid_t* self) {
  if (!IsTemporaryName(name)) return;
  const int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  if (!*haveSelf) *self = geteuid(), *haveSelf = true;
  struct stat held, named;
  // A writer holds its temporary locked from before it has a name until
  // after the rename; an unlocked one is left over. The name must still be
  // the file that was locked, as another sweep may have removed it since.
  if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == *self &&
      flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
      named.st_ino == held.st_ino) {
    unlinkat(directory, name, 0);
  }
  close(fd);
}

}  // namespace

void RemoveStaleTemporaries(int directory) {
  bool haveSelf = false;
  uid_t self = 0;
#if defined(__linux__) && defined(SYS_getdents64)
  // The entries read straight into a buffer on the stack: fdopendir would
  // add three calls (fstat, fcntl) and a heap buffer to every save.
  alignas(8) char buffer[8192];
  for (;;) {
    const long got = syscall(SYS_getdents64, directory, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      // struct linux_dirent64: inode (8), offset (8), record length (2),
      // type (1), then the zero-terminated name.
      unsigned short length;
      std::memcpy(&length, buffer + at + 16, sizeof length);
      RemoveIfStale(directory, buffer + at + 19, &haveSelf, &self);
      at += length;
    }
  }
  close(directory);
#else
  DIR* listing = fdopendir(directory);
  if (listing == nullptr) {
    close(directory);
    return;
  }
  while (const dirent* entry = readdir(listing)) {
    RemoveIfStale(directory, entry->d_name, &haveSelf, &self);
  }
  closedir(listing);
#endif
}

}  // namespace mqx

#endif  // !_WIN32
