// Exit codes for every failure, and the one-line error report.
#include "exit_codes.h"

#include <cstdio>

#include "reduce/progress.h"

namespace mqxtool {

int ExitCode(mqxio::IoError error, Side side) {
  switch (error) {
    case mqxio::IoError::kNone:
      return kExitOk;
    case mqxio::IoError::kOpen:
      // AtomicOutput::Commit reports a failed rename as kOpen too, so an output that cannot
      // replace its target gives 73, not 74.
      return side == Side::kInput ? kExitNoInput : kExitCantCreat;
    case mqxio::IoError::kWrite:
      return kExitIoErr;
    case mqxio::IoError::kNoMemory:
      return kExitOsErr;
    case mqxio::IoError::kUnsupported:
    case mqxio::IoError::kCorrupt:
    case mqxio::IoError::kTooLarge:
      return kExitData;
  }
  // Without a default label, compiler switch warnings can point out an enumerator that has no
  // case; such a value ends here as 70.
  return kExitSoftware;
}

int ExitCode(const ReduceStatus& status) {
  switch (status.kind) {
    case ReduceStatus::kOk:
      return kExitOk;
    case ReduceStatus::kUsage:
      return kExitUsage;
    case ReduceStatus::kData:
      return kExitData;
    case ReduceStatus::kMemory:
      return kExitOsErr;
    case ReduceStatus::kInternal:
      return kExitSoftware;
    case ReduceStatus::kQuality:
      return kExitQualityTooLow;
  }
  return kExitSoftware;
}

int Report(int code, const std::string& subject, const std::string& reason) {
  // An empty subject drops its colon as well, leaving "mqxreduce: REASON".
  const std::string line = "mqxreduce: " + (subject.empty() ? reason : subject + ": " + reason);
  // Above the progress line when one is drawn; else one fprintf, so that the
  // lines of concurrent workers never mix.
  if (ProgressLine* progress = ProgressLine::Active()) {
    progress->Print(line);
  } else {
    // Passed as an argument, not as the format, so a percent sign in a file name prints literally.
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  return code;
}

void Warn(const std::string& subject, const std::string& text) {
  // The returned kExitOk is dropped: a warning leaves the caller's exit code alone.
  Report(kExitOk, subject, "warning: " + text);
}

int UsageError(const std::string& reason) {
  // Returns 64, so a caller can report and return in one statement.
  return Report(kExitUsage, "", reason + " (see mqxreduce --help)");
}

}  // namespace mqxtool
