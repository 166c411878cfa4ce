// Writing an output file atomically: into a temporary file beside the target,
// renamed over it only when complete, and removed on every failure (also when
// the process is interrupted by SIGINT, SIGTERM or SIGHUP).
#ifndef MQX_TOOLS_ATOMIC_OUTPUT_H
#define MQX_TOOLS_ATOMIC_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "image_io.h"

namespace mqxtool {

class AtomicOutput {
 public:
  AtomicOutput() = default;
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;
  ~AtomicOutput() { Abandon(); }

  // Creates the temporary file; fails (kOpen) when the target's directory is
  // missing or not writable, or the target is a directory.
  mqxio::IoStatus Create(const std::string& target);

  // The temporary file as a stream (for writers that take one)...
  std::FILE* stream();
  // ...or its path, for writers that open it themselves; the stream must not
  // have been used then.
  const std::string& temp_path() const { return temp_; }

  // Makes the finished temporary file the target. expectedSize >= 0 checks
  // the size a path-based writer should have produced.
  mqxio::IoStatus Commit(int64_t expectedSize = -1);

  // Removes the temporary file; nothing remains at the target's name.
  void Abandon();

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  std::FILE* stream_ = nullptr;
};

}  // namespace mqxtool

#endif
