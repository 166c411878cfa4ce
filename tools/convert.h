// The host's conversions: each input image to its reduced output, or to its
// number of colors, one or several at once, every failure reported as one
// line naming its file.
#ifndef MQX_TOOLS_CONVERT_H
#define MQX_TOOLS_CONVERT_H

#include "options.h"

namespace mqxtool {

// Converts (or counts) every input of options with options.jobs workers.
// Returns kExitOk, or the exit code of the first input that failed.
int RunFiles(const Options& options);

// Writes the demo image and its three reductions into options.demoDir.
int RunDemo(const Options& options);

}  // namespace mqxtool

#endif
