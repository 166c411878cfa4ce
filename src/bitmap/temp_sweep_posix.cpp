// RemoveStaleTemporaries for POSIX systems: the named temporaries of saves
// that were killed between naming their file and renaming it over the
// target, found by name, owner and a lock no live writer would leave free.
#if !defined(_WIN32)

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

void RemoveStaleTemporaries(const char* directory) {
  DIR* listing = opendir(directory[0] != '\0' ? directory : ".");
  if (listing == nullptr) return;
  const int dir = dirfd(listing);
  const uid_t self = geteuid();
  while (const dirent* entry = readdir(listing)) {
    if (!IsTemporaryName(entry->d_name)) continue;
    const int fd =
        openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held, named;
    // A writer holds its temporary locked from before it has a name until
    // after the rename; an unlocked one is left over. The name must still be
    // the file that was locked, as another sweep may have removed it since.
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == self &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(dir, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      unlinkat(dir, entry->d_name, 0);
    }
    close(fd);
  }
  closedir(listing);
}

}  // namespace mqx

#endif  // !_WIN32
