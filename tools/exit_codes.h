// The host's exit codes (from sysexits.h) and the one mapping from every
// kind of failure to them.
#ifndef MQX_TOOLS_EXIT_CODES_H
#define MQX_TOOLS_EXIT_CODES_H

#include <string>

#include "imageio/image_io.h"
#include "reduce/reduce_image.h"

namespace mqxtool {

constexpr int kExitOk = 0;
constexpr int kExitExists = 15;     // a batch's output exists: left alone (pngquant's code)
constexpr int kExitUsage = 64;      // EX_USAGE
constexpr int kExitData = 65;       // EX_DATAERR
constexpr int kExitNoInput = 66;    // EX_NOINPUT
constexpr int kExitSoftware = 70;   // EX_SOFTWARE
constexpr int kExitOsErr = 71;      // EX_OSERR
constexpr int kExitCantCreat = 73;  // EX_CANTCREAT
constexpr int kExitIoErr = 74;      // EX_IOERR
// Outside sysexits.h, the codes pngquant gives the same outcomes: nothing
// written because the result would not be smaller than the input
// (--skip-if-larger), or because it cannot reach --quality's minimum.
constexpr int kExitNotSmaller = 98;
constexpr int kExitQualityTooLow = 99;

// Which side of the conversion a failure of reading or writing belongs to.
enum class Side { kInput, kOutput };

// kOpen is 66 for an input and 73 for an output; kWrite is 74; kNoMemory is
// 71 on either side; the rest (corrupt, unsupported, too large) are 65.
int ExitCode(mqxio::IoError error, Side side);
int ExitCode(const ReduceStatus& status);

// One line "mqxreduce: SUBJECT: REASON" (or "mqxreduce: REASON") on stderr;
// returns code.
int Report(int code, const std::string& subject, const std::string& reason);
int UsageError(const std::string& reason);

// "mqxreduce: SUBJECT: warning: TEXT" on stderr, as Report writes its line:
// something dropped or filled in on the way that did not stop the work.
void Warn(const std::string& subject, const std::string& text);

}  // namespace mqxtool

#endif
