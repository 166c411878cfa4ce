// AtomicOutput: O_TMPFILE (or a named temporary) beside the resolved
// target, linked and renamed over it when complete, under a name derived
// from the target's. Named temporaries are also listed for the signal
// handler, which removes them on interruption.
#include "atomic_output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace mqxtool {
namespace {

using mqxio::Failure;
using mqxio::IoError;
using mqxio::IoStatus;

// Named temporaries in progress, one slot per concurrent output, for the
// signal handler (which may only call async-signal-safe functions such as
// unlink, and read lock-free atomics).
constexpr int kSlots = 256;
constexpr size_t kPathBytes = 4096;
char g_pending[kSlots][kPathBytes];
std::atomic<int> g_slotState[kSlots];  // 0 free, 1 being filled, 2 names a file

extern "C" void RemovePendingAndDie(int sig) {
  for (int i = 0; i < kSlots; ++i) {
    if (g_slotState[i].load() == 2) unlink(g_pending[i]);
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Lists path for removal on a signal; -1 when every slot is taken.
int ClaimSlot(const std::string& path) {
  if (path.size() >= kPathBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (g_slotState[i].compare_exchange_strong(expected, 1)) {
      std::memcpy(g_pending[i], path.c_str(), path.size() + 1);
      g_slotState[i].store(2);
      return i;
    }
  }
  return -1;
}

void ReleaseSlot(int* slot) {
  if (*slot >= 0) g_slotState[*slot].store(0);
  *slot = -1;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

IoStatus OpenFailure(int error) { return Failure(IoError::kOpen, std::strerror(error)); }

IoStatus WriteFailure(int error) { return Failure(IoError::kWrite, std::strerror(error)); }

const char kTerminal[] = "is a terminal: refusing to write image data to it";

bool IsDirect(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode); }

bool Writable(const std::string& path) {
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// The temporary names of target, as the library's BMP writer gives them:
// ".mqx-" 16 hex digits of an FNV-1a hash of the target's own name, "-" n
// ".tmp", for n below kTargetNames, the lowest one free taken. A later save
// of the same target, by either writer, so finds what a killed one left
// without listing the directory.
constexpr unsigned kTargetNames = 8;

std::string TargetTemporaryName(const std::string& target, unsigned number) {
  const size_t slash = target.find_last_of('/');
  uint64_t key = 14695981039346656037u;
  for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < target.size(); ++i) {
    key = (key ^ static_cast<unsigned char>(target[i])) * 1099511628211u;
  }
  char name[32];
  std::snprintf(name, sizeof name, ".mqx-%016llx-%x.tmp", static_cast<unsigned long long>(key),
                number);
  return DirectoryOf(target) + "/" + name;
}

// A name of its own for a temporary beside target, ".mqx-PID-COUNTER.tmp"
// in hex, where every name of the target is held by a live writer.
std::string TemporaryNameOfItsOwn(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  char name[64];
  std::snprintf(name, sizeof name, ".mqx-%lx-%x.tmp", static_cast<unsigned long>(getpid()),
                counter.fetch_add(1));
  return DirectoryOf(target) + "/" + name;
}

// Removes the file at path when it is a temporary that a save of this user
// left when it was killed between naming and renaming it: a regular file
// of ours that no writer holds locked. True when the name is free now.
bool ClearIfStale(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  struct stat held, named;
  bool cleared = false;
  if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() &&
      flock(fd, LOCK_EX | LOCK_NB) == 0) {
    if (lstat(path.c_str(), &named) != 0) {
      cleared = errno == ENOENT;  // removed by another save meanwhile
    } else if (named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      cleared = unlink(path.c_str()) == 0 || errno == ENOENT;
    }
  }
  close(fd);
  return cleared;
}

// What earlier saves of target, killed part-way, left under its names.
void RemoveTargetLeftovers(const std::string& target) {
  for (unsigned number = 0; number < kTargetNames; ++number) {
    (void)ClearIfStale(TargetTemporaryName(target, number));
  }
}

// Gives a new temporary beside target its name by calling make(name) (a
// descriptor or 0, or -1 with errno): the lowest of the target's names that
// is free or holds only a leftover, which goes; past them, a name of its
// own. The name is listed for the signal handler (in *slot) before it
// exists, and kept in *temp. -1 with errno on failure, -2 when every slot
// for the signal handler is taken.
template <typename Make>
int NameTemporary(const std::string& target, std::string* temp, int* slot, Make make) {
  auto attempt = [&](const std::string& name) {
    *slot = ClaimSlot(name);
    if (*slot < 0) return -2;
    const int result = make(name);
    if (result >= 0) {
      *temp = name;
      return result;
    }
    const int error = errno;
    ReleaseSlot(slot);
    errno = error;
    return -1;
  };
  for (unsigned number = 0; number < kTargetNames; ++number) {
    const std::string name = TargetTemporaryName(target, number);
    // Other saves of the target may take and clear the name meanwhile: a
    // few tries, then the next name.
    for (int tries = 0; tries < 3; ++tries) {
      const int result = attempt(name);
      if (result != -1) return result;
      if (errno == EINTR) continue;
      if (errno != EEXIST) return -1;
      if (!ClearIfStale(name)) break;
    }
  }
  for (int tries = 0; tries < 100; ++tries) {
    const int result = attempt(TemporaryNameOfItsOwn(target));
    if (result != -1 || errno != EEXIST) return result;
  }
  return -1;
}

}  // namespace

PendingName::PendingName(const std::string& path) : slot_(ClaimSlot(path)) {}

PendingName::~PendingName() { ReleaseSlot(&slot_); }

void InstallOutputSignalHandlers() {
  std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit then fails the write with EFBIG
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, RemovePendingAndDie);
}

IoStatus ResolveOutputPath(const std::string& target, std::string* resolved) {
  std::string path = target;
  // As deep as the kernel follows links: 40, and ELOOP at the 41st.
  for (int hops = 0;; ++hops) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      *resolved = path;
      return IoStatus();
    }
    if (hops == 40) return OpenFailure(ELOOP);
    char link[kPathBytes];
    const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
    if (n < 0) return OpenFailure(errno);
    link[n] = '\0';
    path = link[0] == '/' ? std::string(link) : DirectoryOf(path) + "/" + link;
  }
}

IoStatus CheckOutputPath(const std::string& target) {
  std::string path;
  IoStatus status = ResolveOutputPath(target, &path);
  if (!status.ok()) return status;
  struct stat info;
  const bool exists = stat(path.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) return Failure(IoError::kOpen, "is a directory");
  if (exists && S_ISCHR(info.st_mode)) {
    // Opened only to ask whether it is a terminal (a FIFO would block here).
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return OpenFailure(errno);
    const bool terminal = isatty(fd);
    close(fd);
    if (terminal) return Failure(IoError::kOpen, kTerminal);
  }
  if (exists && IsDirect(info.st_mode)) return IoStatus();
  const std::string dir = DirectoryOf(path);
  if (Writable(dir)) return IoStatus();
  const int error = errno;
  if (exists && Writable(path)) return IoStatus();  // written in place
  return OpenFailure(error);
}

IoStatus AtomicOutput::Create(const std::string& target) {
  Abandon();
  if (target == "-") {
    fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) return OpenFailure(errno);
    mode_ = Mode::kDirect;
    target_ = target;
    return RefuseTerminal();
  }
  IoStatus status = ResolveOutputPath(target, &target_);
  if (!status.ok()) return status;
  struct stat info;
  const bool exists = stat(target_.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) return Failure(IoError::kOpen, "is a directory");
  if (exists && IsDirect(info.st_mode)) {
    fd_ = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return OpenFailure(errno);
    mode_ = Mode::kDirect;
    return RefuseTerminal();
  }

  const std::string dir = DirectoryOf(target_);
  fd_ = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  mode_ = Mode::kUnnamed;
  // Locked before it has a name, until it is closed after the rename:
  // other saves of the target leave a locked temporary alone.
  if (fd_ >= 0) (void)flock(fd_, LOCK_EX | LOCK_NB);
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // No O_TMPFILE on this file system: a named temporary, listed for the
    // signal handler before it exists, and locked at once (another save that
    // took the fresh name for a leftover before the lock makes it another
    // try).
    fd_ = NameTemporary(target_, &temp_, &slot_, [](const std::string& name) {
      const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) return -1;
      struct stat held, named;
      if (flock(fd, LOCK_EX) == 0 && (fstat(fd, &held) != 0 || lstat(name.c_str(), &named) != 0 ||
                                      held.st_dev != named.st_dev || held.st_ino != named.st_ino)) {
        close(fd);
        errno = EEXIST;
        return -1;
      }
      return fd;
    });
    if (fd_ == -2) {
      fd_ = -1;
      mode_ = Mode::kNone;
      return Failure(IoError::kOpen, "too many outputs in progress");
    }
    mode_ = Mode::kNamed;
  }
  if (fd_ < 0) {
    const int error = errno;
    if (exists && (error == EACCES || error == EPERM || error == EROFS) && Writable(target_)) {
      // The directory refuses new files but the file may be written: in place.
      fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) return OpenFailure(errno);
      mode_ = Mode::kInPlace;
      return IoStatus();
    }
    mode_ = Mode::kNone;
    return OpenFailure(error);
  }
  // The new file takes the old one's permission bits; a new name gets 0666
  // less the umask from open. One of another owner or group than the old
  // file (root replacing a user's file) drops setuid, setgid and sticky, as
  // install and cp do.
  if (exists) {
    mode_t mode = info.st_mode & 07777;
    struct stat made;
    if (fstat(fd_, &made) != 0 || made.st_uid != info.st_uid || made.st_gid != info.st_gid) {
      mode &= 0777;
    }
    if (fchmod(fd_, mode) != 0) {
      const int error = errno;
      Abandon();
      return OpenFailure(error);
    }
  }
  return IoStatus();
}

IoStatus AtomicOutput::RefuseTerminal() {
  if (!isatty(fd_)) return IoStatus();
  Abandon();
  return Failure(IoError::kOpen, kTerminal);
}

std::FILE* AtomicOutput::stream() {
  if (stream_ == nullptr && fd_ >= 0) stream_ = fdopen(fd_, "wb");
  return stream_;
}

IoStatus AtomicOutput::Finish() {
  if (mode_ == Mode::kNone) return Failure(IoError::kWrite, "no output in progress");
  if (stream_ != nullptr && (std::fflush(stream_) != 0 || std::ferror(stream_))) {
    return WriteFailure(errno ? errno : EIO);
  }
  if (mode_ == Mode::kInPlace) {
    const off_t end = lseek(fd_, 0, SEEK_CUR);
    if (end < 0 || ftruncate(fd_, end) != 0) return WriteFailure(errno);
  }
  if (mode_ == Mode::kUnnamed) {
    // Named only now that it is complete; the name is listed for the signal
    // handler until the rename takes it away.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    const int named = NameTemporary(target_, &temp_, &slot_, [&](const std::string& name) {
      return linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    });
    if (named == -2) return Failure(IoError::kWrite, "too many outputs in progress");
    if (named != 0) return WriteFailure(errno);
  }
  // The lock lives as long as a descriptor of the open file does: a second
  // one keeps it over the close and the rename.
  const int keeper = temp_.empty() ? -1 : dup(fd_);
  int renameError = 0;
  if (mode_ == Mode::kUnnamed && std::rename(temp_.c_str(), target_.c_str()) != 0) {
    // Renamed at once, before the close: a kill leaves the complete named
    // temporary only in the moment between linkat and rename, and the next
    // save of the target removes it.
    renameError = errno;
  }
  // Errors that network file systems report only at close still count (each
  // close flushes); the named temporary, which only they need, is renamed
  // after it.
  const int closed = stream_ != nullptr ? std::fclose(stream_) : close(fd_);
  const int closeError = errno;
  stream_ = nullptr;
  fd_ = -1;
  if (closed == 0 && renameError == 0 && mode_ == Mode::kNamed &&
      std::rename(temp_.c_str(), target_.c_str()) != 0) {
    renameError = errno;
  }
  if (keeper >= 0) close(keeper);
  if (mode_ == Mode::kUnnamed || mode_ == Mode::kNamed) RemoveTargetLeftovers(target_);
  if (renameError != 0) {
    return Failure(IoError::kOpen, std::string("cannot replace: ") + std::strerror(renameError));
  }
  if (closed != 0) {
    // An unnamed output is already in place; a named one is removed.
    if (mode_ == Mode::kUnnamed) temp_.clear();
    return WriteFailure(closeError ? closeError : EIO);
  }
  temp_.clear();
  ReleaseSlot(&slot_);
  mode_ = Mode::kNone;
  return IoStatus();
}

IoStatus AtomicOutput::Commit() {
  const IoStatus status = Finish();
  if (!status.ok()) Abandon();
  return status;
}

void AtomicOutput::Abandon() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
  } else if (fd_ >= 0) {
    close(fd_);
  }
  stream_ = nullptr;
  fd_ = -1;
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
  ReleaseSlot(&slot_);
  mode_ = Mode::kNone;
}

}  // namespace mqxtool
