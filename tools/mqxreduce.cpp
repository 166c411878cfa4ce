// mqxreduce: reduces PNG, JPEG, BMP or GIF images to indexed PNG or BMP of
// at most 256 colors with the mqxReduce library.
#include "mqxReduce.h"

#include <cstdio>
#include <new>
#include <string>

#include "convert.h"
#include "exit_codes.h"
#include "imageio/atomic_output.h"
#include "options.h"

#ifndef MQX_TOOL_VERSION
// Runs one invocation from its arguments to its exit status: Main answers --help and --version
// itself, compares the library's interface with the header's and then hands the options to RunDemo
// or RunFiles, while main turns running out of memory into a reported kExitOsErr.
#define MQX_TOOL_VERSION "0"
#endif

namespace mqxtool {
namespace {

int Main(int argc, char** argv) {
  Options options;
  const std::string usage = ParseOptions(argc, argv, &options);
  if (!usage.empty()) return UsageError(usage);
  if (options.help) {
    std::fputs(HelpText().c_str(), stdout);
    return kExitOk;
  }
  // Answered before the interface check below, so that --version can still show the library's
  // number when it differs from the header's.
  if (options.version) {
    std::printf("mqxreduce %s (mqxReduce library interface %d)\n", MQX_TOOL_VERSION,
                static_cast<int>(mqxVersion()));
    return kExitOk;
  }
  if (mqxVersion() != MQX_VERSION) {
    return Report(kExitSoftware, "",
                  "the mqxReduce library found has interface " + std::to_string(mqxVersion()) +
                      ", not " + std::to_string(MQX_VERSION));
  }
  InstallOutputSignalHandlers();
  return options.demo ? RunDemo(options) : RunFiles(options);
}

}  // namespace
}  // namespace mqxtool

int main(int argc, char** argv) {
  try {
    return mqxtool::Main(argc, argv);
  } catch (const std::bad_alloc&) {
    return mqxtool::Report(mqxtool::kExitOsErr, "", "out of memory");
  }
}
