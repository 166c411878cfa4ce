// WriteFileReplacing for POSIX systems: UTF-8 name, temporary file beside the
// target, checked writes, rename over the target.
#if !defined(_WIN32)

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "bitmap/file_replace.h"
#include "bitmap/utf16.h"

namespace mqx {
namespace {

#if defined(PATH_MAX)
constexpr std::size_t kPathBytes = PATH_MAX;
#else
constexpr std::size_t kPathBytes = 4096;
#endif

bool WriteAll(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Creates a new, uniquely named file in dirFd with O_EXCL, mode 0666 less the
// umask (as fopen would give). Returns the descriptor and fills name, or -1.
int CreateTemporary(int dirFd, char* name, std::size_t nameBytes) {
  int local = 0;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Process, time and stack address tell concurrent writers apart; O_EXCL
    // settles any remaining collision and the loop tries another name.
    const uint64_t mix = (uint64_t(now.tv_sec) * 1000000007u) ^ uint64_t(now.tv_nsec) ^
                         (uint64_t(reinterpret_cast<uintptr_t>(&local)) << 7) ^ attempt;
    snprintf(name, nameBytes, ".mqx-%lx-%016llx.tmp", static_cast<unsigned long>(getpid()),
             static_cast<unsigned long long>(mix));
    const int fd = openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST && errno != EINTR) return -1;
  }
  return -1;
}

bool WriteReplacingIn(int dirFd, const char* base, const FilePart* parts, int partCount) {
  // An existing target we may not write is refused, as opening it for writing
  // would be; one we may write keeps its permission bits.
  struct stat existing;
  const bool exists = fstatat(dirFd, base, &existing, 0) == 0;
  if (exists && faccessat(dirFd, base, W_OK, AT_EACCESS) != 0) return false;

  char tempName[64];
  const int fd = CreateTemporary(dirFd, tempName, sizeof tempName);
  if (fd < 0) return false;
  bool ok = true;
  if (exists && S_ISREG(existing.st_mode)) {
    (void)fchmod(fd, existing.st_mode & 07777);  // best effort, like a truncated file's mode
  }
  for (int i = 0; ok && i < partCount; ++i) {
    ok = WriteAll(fd, static_cast<const uint8_t*>(parts[i].data), parts[i].size);
  }
  // fsync surfaces write errors the file system reports late (quota, network).
  if (ok) ok = fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok) ok = renameat(dirFd, tempName, dirFd, base) == 0;
  if (!ok) unlinkat(dirFd, tempName, 0);
  return ok;
}

}  // namespace

bool WriteFileReplacing(const mqxChar16* path, const FilePart* parts, int partCount) {
  // Longer names fail in the kernel anyway (ENAMETOOLONG), so PATH_MAX bytes suffice.
  char name[kPathBytes];
  const int64_t length = Utf16ToUtf8(path, name, sizeof name);
  if (length <= 0) return false;

  // Split into directory and final component; the temporary file is created
  // in the same directory, so the rename never crosses file systems.
  char* slash = std::strrchr(name, '/');
  const char* base = name;
  char dirName[kPathBytes];
  int dirFd = AT_FDCWD;
  if (slash != nullptr) {
    base = slash + 1;
    if (*base == '\0') return false;  // "dir/" names a directory, not a file
    const std::size_t dirLength = slash == name ? 1 : static_cast<std::size_t>(slash - name);
    std::memcpy(dirName, name, dirLength);
    dirName[dirLength] = '\0';
#if defined(O_PATH)
    dirFd = open(dirName, O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    dirFd = open(dirName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
    if (dirFd < 0) return false;
  }
  const bool ok = WriteReplacingIn(dirFd, base, parts, partCount);
  if (dirFd != AT_FDCWD) close(dirFd);
  return ok;
}

}  // namespace mqx

#endif  // !_WIN32
