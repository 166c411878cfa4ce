// The host's one policy for writing an output file.
//
// A regular file is written to a temporary in the target's own directory (an
// unnamed O_TMPFILE where the file system has them, else a named one) and
// renamed over the target only when complete, so the target holds the old
// file or the whole new one; there is no fsync (no promise against power
// loss). A symbolic link at the target is followed and the file it points to
// is replaced in that file's directory. A FIFO or device is written directly.
// An existing file keeps its permission bits. Where the directory is not
// writable but the existing file is, the file is written in place, which is
// not atomic. On failure, Ctrl-C (SIGINT, SIGTERM, SIGHUP) or a file-size
// limit (SIGXFSZ is ignored, so writing fails with EFBIG), no temporary is
// left behind.
#ifndef MQX_TOOLS_ATOMIC_OUTPUT_H
#define MQX_TOOLS_ATOMIC_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "image_io.h"

namespace mqxtool {

// The path whose file an output at target replaces: target with symbolic
// links at its last component followed. kOpen with the reason on a loop.
mqxio::IoStatus ResolveOutputPath(const std::string& target, std::string* resolved);

// Whether an output at target could be written under the policy (its
// directory writable, or the file itself writable, or a FIFO or device),
// without creating or changing anything. For writers that open the path
// themselves.
mqxio::IoStatus CheckOutputPath(const std::string& target);

// Ignores SIGXFSZ and removes a named temporary in progress on SIGINT,
// SIGTERM and SIGHUP. Called once, before the first output is created.
void InstallOutputSignalHandlers();

// Lists a path that the signal handler removes on interruption, for as long
// as the object lives.
class PendingName {
 public:
  explicit PendingName(const std::string& path);
  PendingName(const PendingName&) = delete;
  PendingName& operator=(const PendingName&) = delete;
  ~PendingName();
  bool listed() const { return slot_ >= 0; }

 private:
  int slot_;
};

class AtomicOutput {
 public:
  AtomicOutput() = default;
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;
  ~AtomicOutput() { Abandon(); }

  // Starts writing the file for target ("-": standard output). Fails (kOpen)
  // when the target's directory is missing, neither it nor the file is
  // writable, or the target is a directory. Nothing at target changes yet.
  mqxio::IoStatus Create(const std::string& target);

  // The output as a stream, owned by this object.
  std::FILE* stream();

  // Makes the finished output the target: the stream is flushed and closed,
  // and a temporary is renamed over the target. kWrite with the errno text.
  mqxio::IoStatus Commit();

  // Drops the output: a temporary disappears, the target stays as it was
  // (except a FIFO, a device or a file written in place).
  void Abandon();

 private:
  enum class Mode { kNone, kUnnamed, kNamed, kInPlace, kDirect };
  mqxio::IoStatus Finish();
  mqxio::IoStatus RefuseTerminal();  // for a direct output, which a terminal must not get

  Mode mode_ = Mode::kNone;
  std::string target_;  // the resolved path
  std::string temp_;    // a named temporary, while one exists
  int slot_ = -1;       // its entry in the signal handler's list
  int fd_ = -1;
  std::FILE* stream_ = nullptr;
};

}  // namespace mqxtool

#endif
