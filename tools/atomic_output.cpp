// AtomicOutput: mkstemp beside the target, fsync, rename; the temporary name
// is also known to a signal handler that removes it on interruption.
#include "atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace mqxtool {
namespace {

using mqxio::Failure;
using mqxio::IoError;
using mqxio::IoStatus;

// The one temporary file in progress, for the signal handler (which may only
// call async-signal-safe functions such as unlink).
char g_pending[4096];
volatile std::sig_atomic_t g_hasPending = 0;

extern "C" void RemovePendingAndDie(int sig) {
  if (g_hasPending) unlink(g_pending);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void InstallHandlersOnce() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, RemovePendingAndDie);
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

IoStatus AtomicOutput::Create(const std::string& target) {
  Abandon();
  struct stat info;
  if (stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return Failure(IoError::kOpen, "is a directory");
  }
  target_ = target;
  std::string pattern = DirectoryOf(target) + "/." + BaseOf(target) + ".XXXXXX";
  if (pattern.size() >= sizeof g_pending) return Failure(IoError::kOpen, "file name too long");
  InstallHandlersOnce();
  fd_ = mkstemp(&pattern[0]);
  if (fd_ < 0) return Failure(IoError::kOpen, std::strerror(errno));
  temp_ = pattern;
  std::memcpy(g_pending, temp_.c_str(), temp_.size() + 1);
  g_hasPending = 1;
  // mkstemp makes the file 0600; give it the mode a new file normally gets.
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd_, 0666 & ~mask) != 0) {
    const int saved = errno;
    Abandon();
    return Failure(IoError::kOpen, std::strerror(saved));
  }
  return IoStatus();
}

std::FILE* AtomicOutput::stream() {
  if (stream_ == nullptr && fd_ >= 0) {
    stream_ = fdopen(fd_, "wb");
    if (stream_ != nullptr) fd_ = -1;  // the stream owns it now
  }
  return stream_;
}

IoStatus AtomicOutput::Commit(int64_t expectedSize) {
  if (temp_.empty()) return Failure(IoError::kWrite, "no output in progress");
  int failure = 0;
  if (stream_ != nullptr) {
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) failure = errno ? errno : EIO;
    if (!failure && fsync(fileno(stream_)) != 0) failure = errno;
    if (std::fclose(stream_) != 0 && !failure) failure = errno ? errno : EIO;
    stream_ = nullptr;
  } else {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // A writer that opened the file by its path: make sure it is complete.
    const int fd = open(temp_.c_str(), O_RDONLY);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
      failure = errno;
    } else if (expectedSize >= 0 && info.st_size != expectedSize) {
      failure = ENOSPC;  // the only way a complete write comes out short
    } else if (fsync(fd) != 0) {
      failure = errno;
    }
    if (fd >= 0) close(fd);
  }
  if (failure) {
    Abandon();
    return Failure(IoError::kWrite, std::string("write error: ") + std::strerror(failure));
  }
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int saved = errno;
    Abandon();
    return Failure(IoError::kOpen, std::string("cannot replace: ") + std::strerror(saved));
  }
  g_hasPending = 0;
  temp_.clear();
  return IoStatus();
}

void AtomicOutput::Abandon() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (fd_ >= 0) close(fd_);
  stream_ = nullptr;
  fd_ = -1;
  if (!temp_.empty()) {
    g_hasPending = 0;
    unlink(temp_.c_str());
    temp_.clear();
  }
}

}  // namespace mqxtool
