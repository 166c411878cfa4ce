// WriteFileReplacing for POSIX systems: UTF-8 name, symbolic links followed to
// the file they name, special files written directly, regular files replaced
// through an unnamed (Linux) or named temporary file beside them, and a
// rewrite in place where the directory allows no new file.
#if !defined(_WIN32) && !defined(MQX_NO_FILE_SYSTEM)

#include "bitmap/file_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>  // renameat
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "bitmap/file_replace.h"
#include "bitmap/utf16.h"

namespace mqx {

#if defined(MQX_TESTING)
namespace testing {
bool g_refuseUnnamedTemporary = false;
void RefuseUnnamedTemporary(bool refuse) { g_refuseUnnamedTemporary = refuse; }
}  // namespace testing
#endif

namespace {

#if defined(PATH_MAX)
constexpr std::size_t PATH_BYTES = PATH_MAX;
#else
constexpr std::size_t PATH_BYTES = 4096;
#endif
// Room for ".mqx-" + up to 16 + "-" + 16 + ".tmp" and the terminator, the
// longer of the two kinds of temporary name.
constexpr std::size_t TEMP_NAME_BYTES = 48;
// Links followed before giving up with ELOOP, as the kernel's own limit for
// a path (it follows 40 and refuses the 41st).
constexpr int MAX_LINK_HOPS = 40;

// How an attempt to replace the target ended.
enum class Replace { REPLACED, NOT_REPLACED, NOT_PERMITTED };

// Where the target is replaced: names in the directory at (an open
// descriptor of the target's directory, or AT_FDCWD with the whole paths).
struct Place {
  int at;
  const char* directory;   // the directory itself: "." or its path
  const char* target;      // the target's name from at
  const char* name;        // the target's own name, in its directory
  std::size_t tempPrefix;  // bytes before a temporary's own name (its directory, from AT_FDCWD)
};

bool IsPermissionError(int error) { return error == EACCES || error == EPERM; }

// The length of the directory part of name, its last slash included.
std::size_t DirectoryLength(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash == nullptr ? 0 : static_cast<std::size_t>(slash + 1 - name);
}

// Follows name while it is a symbolic link, into target (PATH_BYTES): the
// file a write through name reaches, which need not exist (a dangling link
// names the file it would create). A relative link is taken from the
// directory that holds it. False for a loop or a link too long to follow.
bool FollowLinks(const char* name, char* target) {
  std::strcpy(target, name);
  for (int hop = 0;; ++hop) {
    struct stat st;
    if (lstat(target, &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (hop == MAX_LINK_HOPS) {
      errno = ELOOP;
      return false;
    }
    char link[PATH_BYTES];
    const ssize_t length = readlink(target, link, sizeof link);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link) return false;
    link[length] = '\0';
    const std::size_t dirLength = link[0] == '/' ? 0 : DirectoryLength(target);
    if (dirLength + static_cast<std::size_t>(length) >= PATH_BYTES) return false;
    std::memmove(target + dirLength, link, static_cast<std::size_t>(length) + 1);
  }
}

// Writes value in base 10 or 16 (lower case) at out, at least minDigits
// digits, and returns the end. Names are made on every save: snprintf cost
// more than some of the calls that take them.
char* PutNumber(char* out, uint64_t value, unsigned base, int minDigits) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0);
  while (count < minDigits) digits[count++] = '0';
  while (count > 0) *out++ = digits[--count];
  return out;
}

// Writes a new, uniquely named entry at temp + dirLength (after the directory
// part already there) by calling make(temp) until it does not report EEXIST.
// make returns a descriptor or 0 on success, -1 with errno on failure.
template <typename Make>
int MakeUniquelyNamed(char* temp, std::size_t dirLength, Make make) {
  int local = 0;
  const uint64_t process = static_cast<uint64_t>(getpid());
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Process, time and stack address tell concurrent writers apart; the
    // kernel settles any remaining collision and the loop tries another name.
    const uint64_t mix = (uint64_t(now.tv_sec) * 1000000007u) ^ uint64_t(now.tv_nsec) ^
                         (uint64_t(reinterpret_cast<uintptr_t>(&local)) << 7) ^ attempt;
    // ".mqx-" pid "-" 16 digits ".tmp": within TEMP_NAME_BYTES.
    char* name = temp + dirLength;
    std::memcpy(name, ".mqx-", 5);
    name = PutNumber(name + 5, process, 16, 1);
    *name++ = '-';
    name = PutNumber(name, mix, 16, 16);
    std::memcpy(name, ".tmp", 5);
    const int result = make(temp);
    if (result >= 0) return result;
    if (errno != EEXIST && errno != EINTR) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Names a new entry after the target (see PutTemporaryName) by calling
// make(temp), as MakeUniquelyNamed does: the lowest of the target's names
// that is free or holds only a leftover, which goes; past them, a name of
// its own.
template <typename Make>
int MakeTargetTemporary(const Place& place, char* temp, Make make) {
  for (unsigned number = 0; number < TARGET_TEMPORARY_NAMES; ++number) {
    PutTemporaryName(temp + place.tempPrefix, place.name, number);
    // Other saves of the target may take and clear the name meanwhile: a
    // few tries, then the next name.
    for (int attempt = 0; attempt < 3; ++attempt) {
      const int result = make(temp);
      if (result >= 0) return result;
      if (errno == EINTR) continue;
      if (errno != EEXIST) return -1;
      if (!ClearIfStale(place.at, temp)) break;
    }
  }
  return MakeUniquelyNamed(temp, place.tempPrefix, make);
}

// A new file with mode 0666 less the umask (as fopen would give), or the
// mode of the file it replaces. A replacement with another owner or group
// than the old file (root replacing a user's file) drops setuid, setgid and
// sticky, as install and cp do: the bits were granted by the old owner.
void TakeMode(int fd, const struct stat* existing) {
  if (existing == nullptr) return;
  mode_t mode = existing->st_mode & 07777;
  struct stat made;
  if ((mode & 07000) != 0 && (fstat(fd, &made) != 0 || made.st_uid != existing->st_uid ||
                              made.st_gid != existing->st_gid)) {
    mode &= 0777;
  }
  (void)fchmod(fd, mode);  // best effort
}

// Writes the parts through an ordinary open for writing of an existing file:
// a FIFO or a device, or a regular file rewritten in place.
bool WriteThroughOpen(const char* target, bool truncate, const FilePart* parts, int partCount) {
  const int fd = open(target, O_WRONLY | O_NOCTTY | O_CLOEXEC | (truncate ? O_TRUNC : 0));
  if (fd < 0) return false;
  bool ok = WriteParts(fd, parts, partCount);
  if (close(fd) != 0) ok = false;
  return ok;
}

// Renames the complete temporary over the target, both names taken from the
// directory at; the temporary goes on failure.
Replace RenameOver(int at, const char* temp, const char* target) {
  if (renameat(at, temp, at, target) == 0) return Replace::REPLACED;
  const int error = errno;
  unlinkat(at, temp, 0);
  return IsPermissionError(error) ? Replace::NOT_PERMITTED : Replace::NOT_REPLACED;
}

#if defined(__linux__) && defined(O_TMPFILE)
// Gives the unnamed file fd the name name in the directory at: 0, or -1 with
// errno (EEXIST where the name is taken).
int LinkUnnamedAs(int fd, int at, const char* name) {
  char self[32] = "/proc/self/fd/";
  *PutNumber(self + 14, static_cast<uint64_t>(fd), 10, 1) = '\0';
  if (linkat(AT_FDCWD, self, at, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  // Without /proc, the same by descriptor (needs CAP_DAC_READ_SEARCH).
  if (errno == ENOENT && linkat(fd, "", at, name, AT_EMPTY_PATH) == 0) return 0;
  return -1;
}

// The whole file written into an unnamed file in the target's directory and
// named only once complete, so that nothing is left behind by a failure or
// a kill part-way. Sets *unsupported (and leaves nothing) where the kernel or
// the file system offers no unnamed file or no way to name one.
Replace ReplaceThroughUnnamed(const Place& place, char* temp, const struct stat* existing,
                              const FilePart* parts, int partCount, bool* unsupported) {
  *unsupported = false;
#if defined(MQX_TESTING)
  if (testing::g_refuseUnnamedTemporary) {
    *unsupported = true;
    return Replace::NOT_REPLACED;
  }
#endif
  const int fd = openat(place.at, place.directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    // EISDIR and EINVAL come from kernels or file systems without O_TMPFILE.
    *unsupported = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
    return IsPermissionError(errno) ? Replace::NOT_PERMITTED : Replace::NOT_REPLACED;
  }
  // Locked before it has a name, until it is closed: another save of the
  // target leaves a locked temporary alone.
  (void)flock(fd, LOCK_EX | LOCK_NB);
  TakeMode(fd, existing);
  if (!WriteParts(fd, parts, partCount)) {
    close(fd);
    return Replace::NOT_REPLACED;
  }
  // A new target takes its name at once: nothing else is ever named. Where
  // the name is taken (the target exists, or has just been made by another
  // writer), the file is named as a temporary and renamed over it, at once
  // and before the close: a kill can leave the complete named temporary
  // only in the moment between the two calls, and the next save of the
  // target removes it. Local file systems, the only ones with unnamed
  // files, report no write errors at close.
  if (existing == nullptr && LinkUnnamedAs(fd, place.at, place.target) == 0) {
    return close(fd) == 0 ? Replace::REPLACED : Replace::NOT_REPLACED;
  }
  const int named = MakeTargetTemporary(
      place, temp, [&](const char* name) { return LinkUnnamedAs(fd, place.at, name); });
  if (named != 0) {
    // Complete but unnameable (no /proc, no privilege): written again below.
    close(fd);
    *unsupported = true;
    return Replace::NOT_REPLACED;
  }
  const Replace result = RenameOver(place.at, temp, place.target);
  if (close(fd) != 0 && result == Replace::REPLACED) return Replace::NOT_REPLACED;
  return result;
}
#endif

// The whole file written into a new named file beside the target and renamed
// over it; on failure the temporary file is removed.
Replace ReplaceThroughNamed(const Place& place, char* temp, const struct stat* existing,
                            const FilePart* parts, int partCount) {
  const int at = place.at;
  const int fd = MakeTargetTemporary(place, temp, [at](const char* name) {
    const int made = openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (made < 0) return made;
    // Locked for other saves of the target; one of them may have taken the
    // fresh name for a leftover and removed it before the lock: then the
    // name is another try.
    struct stat held, named;
    if (flock(made, LOCK_EX) != 0) return made;  // no locks here: nothing to tell apart
    if (fstat(made, &held) == 0 && fstatat(at, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return made;
    }
    close(made);
    errno = EEXIST;
    return -1;
  });
  if (fd < 0) return IsPermissionError(errno) ? Replace::NOT_PERMITTED : Replace::NOT_REPLACED;
  // The lock lives as long as any descriptor of the open file: a second one
  // keeps it over the close below and the rename.
  const int keeper = dup(fd);
  TakeMode(fd, existing);
  bool ok = WriteParts(fd, parts, partCount);
  // Errors that network file systems report only when the file is closed
  // still surface from close (every close flushes, not only the last).
  if (close(fd) != 0) ok = false;
  const Replace result = ok ? RenameOver(at, temp, place.target) : Replace::NOT_REPLACED;
  if (!ok) unlinkat(at, temp, 0);
  if (keeper >= 0) close(keeper);
  return result;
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
  if (name[length - 1] == '/') return false;  // "dir/" names a directory, not a file

  // What a write through name reaches, links followed as an open follows
  // them. Most names are no link, and then one lstat tells all.
  struct stat existing;
  bool exists = lstat(name, &existing) == 0;
  const bool linked = exists && S_ISLNK(existing.st_mode);
  if (linked) exists = stat(name, &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return false;
  // A FIFO or a device cannot be replaced, only written. Opened by name, so
  // that the kernel follows links it alone can resolve (/dev/stdout).
  if (exists && !S_ISREG(existing.st_mode)) return WriteThroughOpen(name, false, parts, partCount);

  // A link is written through: its target is what gets replaced, in the
  // target's own directory, and the link stays a link.
  char target[PATH_BYTES];
  if (!linked) {
    std::strcpy(target, name);
  } else if (!FollowLinks(name, target)) {
    return false;
  }
  const std::size_t dirLength = DirectoryLength(target);
  if (target[dirLength] == '\0') return false;  // a link to "dir/"
  if (exists) {
    // A file the links do not name by a path (one already deleted, reached
    // through /proc) can only be rewritten through name, as fopen would.
    struct stat reached;
    if (linked && (stat(target, &reached) != 0 || reached.st_dev != existing.st_dev ||
                   reached.st_ino != existing.st_ino)) {
      return WriteThroughOpen(name, true, parts, partCount);
    }
    // An existing target we may not write is refused, as opening it would be.
    if (faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0) return false;
  }

  // The directory is opened once and every name looked up from it. Where it
  // cannot be read (write and search permission only), whole paths serve.
  char directory[PATH_BYTES];
  if (dirLength == 0) {
    std::strcpy(directory, ".");
  } else {
    std::memcpy(directory, target, dirLength);
    directory[dirLength] = '\0';
  }
  const int dirFd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const Place place = dirFd >= 0
                          ? Place{dirFd, ".", target + dirLength, target + dirLength, 0}
                          : Place{AT_FDCWD, directory, target, target + dirLength, dirLength};

  // No fsync: like any fopen-based writer, this one promises a complete file
  // or the old one, not durability against power loss, and a flush per file
  // costs far more than writing a small image.
  const struct stat* mode = exists ? &existing : nullptr;
  char temp[PATH_BYTES + TEMP_NAME_BYTES];
  std::memcpy(temp, target, place.tempPrefix);
  Replace result = Replace::NOT_REPLACED;
  bool unsupported = true;
#if defined(__linux__) && defined(O_TMPFILE)
  result = ReplaceThroughUnnamed(place, temp, mode, parts, partCount, &unsupported);
#endif
  if (unsupported) result = ReplaceThroughNamed(place, temp, mode, parts, partCount);
  // What earlier saves of the target, killed part-way, left beside it goes
  // now: a look at its few names, whatever else the directory holds. The
  // failure's errno (ENOSPC, EFBIG) outlives the look, for callers to report.
  const int error = errno;
  RemoveTargetLeftovers(place.at, temp, place.tempPrefix, place.name);
  if (dirFd >= 0) close(dirFd);
  errno = error;
  if (result == Replace::REPLACED) return true;
  // A file we may write in a directory that takes no new file from us (no
  // write permission, or a sticky directory and another user's file): only
  // a rewrite in place can save it, and that is not atomic.
  if (result == Replace::NOT_PERMITTED && exists) {
    return WriteThroughOpen(target, true, parts, partCount);
  }
  return false;
}

}  // namespace mqx

#endif  // !_WIN32
