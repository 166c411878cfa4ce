// The POSIX writer's temporaries named after their target: the names a save
// may give its file, and the removal of those that saves killed between
// naming their file and renaming it over the target left behind, found by
// name, owner and a lock no live writer would leave free. No directory is
// ever listed: a save looks only at its own target's few names.
#if !defined(_WIN32)

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "bitmap/file_posix.h"

namespace mqx {

std::size_t PutTemporaryName(char* out, const char* targetName, unsigned number) {
  // FNV-1a over the target's name: the same name every time, and a short one
  // beside names of any length.
  uint64_t key = 14695981039346656037u;
  for (const char* c = targetName; *c != '\0'; ++c) {
    key = (key ^ static_cast<unsigned char>(*c)) * 1099511628211u;
  }
  char* at = out;
  std::memcpy(at, ".mqx-", 5);
  at += 5;
  for (int shift = 60; shift >= 0; shift -= 4) *at++ = "0123456789abcdef"[(key >> shift) & 15];
  *at++ = '-';
  *at++ = "0123456789abcdef"[number & 15];
  std::memcpy(at, ".tmp", 5);
  return static_cast<std::size_t>(at + 4 - out);
}

bool ClearIfStale(int directory, const char* name) {
  const int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  struct stat held, named;
  // A writer holds its temporary locked from before it has a name until
  // after the rename; an unlocked one is left over. The name must still be
  // the file that was locked, as another save may have removed it since.
  bool cleared = false;
  if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() &&
      flock(fd, LOCK_EX | LOCK_NB) == 0) {
    if (fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
      cleared = errno == ENOENT;
    } else if (named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      cleared = unlinkat(directory, name, 0) == 0 || errno == ENOENT;
    }
  }
  close(fd);
  return cleared;
}

void RemoveTargetLeftovers(int directory, char* temp, std::size_t prefix, const char* targetName) {
  for (unsigned number = 0; number < TARGET_TEMPORARY_NAMES; ++number) {
    PutTemporaryName(temp + prefix, targetName, number);
    (void)ClearIfStale(directory, temp);
  }
}

}  // namespace mqx

#endif  // !_WIN32
