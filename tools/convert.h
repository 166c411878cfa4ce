// One conversion of the host: an input image to its reduced output, or to
// its number of colors, with every failure reported as one line.
#ifndef MQX_TOOLS_CONVERT_H
#define MQX_TOOLS_CONVERT_H

#include <string>

#include "options.h"
#include "progress.h"

namespace mqxtool {

// Reduces input into output as options say. Returns an exit code.
int ConvertFile(const Options& options, const std::string& input, const std::string& output,
                Progress* progress);

// Prints the number of distinct colors of input (after --resize). Returns an
// exit code.
int CountFile(const Options& options, const std::string& input);

// Writes the demo image and its three reductions into options.demoDir.
int RunDemo(const Options& options);

}  // namespace mqxtool

#endif
