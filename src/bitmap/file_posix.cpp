// WriteFileReplacing for POSIX systems: UTF-8 name, temporary file beside the
// target, one checked writev, rename over the target.
#if !defined(_WIN32)

#include "bitmap/file_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "bitmap/file_replace.h"
#include "bitmap/utf16.h"

namespace mqx {
namespace {

#if defined(PATH_MAX)
constexpr std::size_t PATH_BYTES = PATH_MAX;
#else
constexpr std::size_t PATH_BYTES = 4096;
#endif
// Room for ".mqx-" + up to 16 + "-" + 16 + ".tmp" and the terminator.
constexpr std::size_t TEMP_NAME_BYTES = 48;

// Creates a new, uniquely named file with O_EXCL, mode 0666 less the umask
// (as fopen would give), its name written at temp + dirLength after the
// directory part already there. Returns the descriptor, or -1.
int CreateTemporary(char* temp, std::size_t dirLength) {
  int local = 0;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Process, time and stack address tell concurrent writers apart; O_EXCL
    // settles any remaining collision and the loop tries another name.
    const uint64_t mix = (uint64_t(now.tv_sec) * 1000000007u) ^ uint64_t(now.tv_nsec) ^
                         (uint64_t(reinterpret_cast<uintptr_t>(&local)) << 7) ^ attempt;
    snprintf(temp + dirLength, TEMP_NAME_BYTES, ".mqx-%lx-%016llx.tmp",
             static_cast<unsigned long>(getpid()), static_cast<unsigned long long>(mix));
    const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST && errno != EINTR) return -1;
  }
  return -1;
}

}  // namespace

bool WriteParts(int fd, const FilePart* parts, int partCount) {
  constexpr int BATCH = 16;  // far below any IOV_MAX; the writer has three parts
  iovec vectors[BATCH];
  int next = 0;  // first part not yet handed to the kernel
  while (next < partCount) {
    int count = 0;
    std::size_t pending = 0;
    for (; count < BATCH && next + count < partCount; ++count) {
      vectors[count].iov_base = const_cast<void*>(parts[next + count].data);
      vectors[count].iov_len = parts[next + count].size;
      pending += parts[next + count].size;
    }
    next += count;
    iovec* vector = vectors;
    while (pending > 0) {
      const ssize_t written = writev(fd, vector, count);
      if (written < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (written == 0) return false;
      std::size_t done = static_cast<std::size_t>(written);
      pending -= done;
      while (count > 0 && done >= vector->iov_len) {
        done -= vector->iov_len;
        ++vector;
        --count;
      }
      if (count > 0) {
        vector->iov_base = static_cast<uint8_t*>(vector->iov_base) + done;
        vector->iov_len -= done;
      }
    }
  }
  return true;
}

bool WriteFileReplacing(const mqxChar16* path, const FilePart* parts, int partCount) {
  // Longer names fail in the kernel anyway (ENAMETOOLONG), so PATH_MAX bytes suffice.
  char name[PATH_BYTES];
  const int64_t length = Utf16ToUtf8(path, name, sizeof name);
  if (length <= 0) return false;

  // The temporary file is created in the target's directory, so the rename
  // never crosses file systems. Whole paths rather than a directory
  // descriptor: opening and closing the directory would cost two more calls.
  const char* slash = std::strrchr(name, '/');
  const std::size_t dirLength = slash == nullptr ? 0 : static_cast<std::size_t>(slash + 1 - name);
  if (name[dirLength] == '\0') return false;  // "dir/" names a directory, not a file
  char temp[PATH_BYTES + TEMP_NAME_BYTES];
  std::memcpy(temp, name, dirLength);

  // An existing target we may not write is refused, as opening it for writing
  // would be; one we may write keeps its permission bits.
  struct stat existing;
  const bool exists = stat(name, &existing) == 0;
  if (exists && faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) != 0) return false;

  const int fd = CreateTemporary(temp, dirLength);
  if (fd < 0) return false;
  if (exists && S_ISREG(existing.st_mode)) {
    (void)fchmod(fd, existing.st_mode & 07777);  // best effort, like a truncated file's mode
  }
  bool ok = WriteParts(fd, parts, partCount);
  // No fsync: like any fopen-based writer, this one promises a complete file
  // or the old one, not durability against power loss, and a flush per file
  // costs far more than writing a small image. Errors that network file
  // systems report only when the file is closed still surface from close.
  if (close(fd) != 0) ok = false;
  if (ok) ok = rename(temp, name) == 0;
  if (!ok) unlink(temp);
  return ok;
}

}  // namespace mqx

#endif  // !_WIN32
