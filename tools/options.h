// The command line of mqxreduce: one table of options (which also writes the
// OPTIONS part of --help), parsing into Options, and the checks of how the
// options combine.
#ifndef MQX_TOOLS_OPTIONS_H
#define MQX_TOOLS_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "reduce_image.h"

namespace mqxtool {

struct Options {
  std::vector<std::string> inputs;
  std::string output;  // -o; empty: not given
  int32_t colors = 0;  // 0: not given
  Dither dither = Dither::kFloydSteinberg;
  PaletteMode paletteMode = PaletteMode::kRefine;
  bool paletteModeGiven = false;
  std::string paletteFile;
  int64_t resizeWidth = -1, resizeHeight = -1;  // -1: no --resize; 0: keep the aspect ratio
  int32_t bits = 0;                             // 0: not given
  bool count = false;
  bool stats = false;
  bool quiet = false;
  bool demo = false;
  std::string demoDir = "demo-output";
  bool help = false;
  bool version = false;
};

// One row of the option table. apply stores value (nullptr for a flag) into
// options, or returns false with the reason in *error; the parser names the
// option before the reason.
struct OptionSpec {
  const char* longName;
  char shortName;         // 0: long form only
  const char* valueName;  // nullptr: a flag without a value
  const char* help;       // lines of --help, separated by '\n'
  bool (*apply)(const char* value, Options* options, std::string* error);
};

// The table, in the order --help lists it.
const std::vector<OptionSpec>& OptionTable();

// The whole --help text.
std::string HelpText();

// Parses argv into *options and checks how the options combine. Returns an
// empty string, or the reason of a usage error (without the program name).
std::string ParseOptions(int argc, char** argv, Options* options);

// The output path's extension in lower case, without the dot ("" for none).
std::string Extension(const std::string& path);

}  // namespace mqxtool

#endif
