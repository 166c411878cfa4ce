// The command line of mqxreduce: one table of options (which also writes the
// OPTIONS part of --help), parsing into Options, and the checks of how the
// options combine.
#ifndef MQX_TOOLS_OPTIONS_H
#define MQX_TOOLS_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "reduce/reduce_image.h"

namespace mqxtool {

enum class Format { kByExtension, kPng, kBmp };

// The default of --max-pixels: where Pillow refuses an image as a
// decompression bomb (twice its MAX_IMAGE_PIXELS), about 13,400 x 13,400.
constexpr int64_t kDefaultMaxPixels = 178956970;

struct Options {
  std::vector<std::string> inputs;  // "-" is standard input
  std::string output;               // -o; "-" is standard output; empty: not given
  std::string outputDir;            // -d; empty: not given
  std::string suffix;               // --ext; empty: not given
  Format format = Format::kByExtension;
  int32_t jobs = 0;    // 0: one per core
  int32_t colors = 0;  // 0: not given
  Dither dither = Dither::kFloydSteinberg;
  PaletteMode paletteMode = PaletteMode::kRefine;
  bool paletteModeGiven = false;
  std::string paletteFile;
  int64_t resizeWidth = -1, resizeHeight = -1;  // -1: no --resize; 0: keep the aspect ratio
  int32_t bits = 0;                             // 0: not given
  int32_t alphaThreshold = -1;                  // --alpha-threshold T; -1: partial alpha kept
  bool count = false;
  bool stats = false;
  bool quiet = false;
  bool force = false;  // replace the input file itself
  bool strip = false;  // drop the metadata
  // Larger inputs are refused before they are decoded; 0 in --max-pixels
  // lifts the limit to what the library's 32-bit sizes take.
  int64_t maxPixels = kDefaultMaxPixels;
  bool allowTruncated = false;  // a JPEG whose data ends early is decoded, the rest gray
  bool demo = false;
  std::string demoDir = "demo-output";
  bool help = false;
  bool version = false;
};

// One row of the option table. apply stores value (nullptr for a flag) into
// options, or returns false with the reason in *error; the parser names the
// option before the reason.
struct OptionEntry {
  const char* longName;
  char shortName;         // 0: long form only
  const char* valueName;  // nullptr: a flag without a value
  const char* help;       // lines of --help, separated by '\n'
  bool (*apply)(const char* value, Options* options, std::string* error);
};

// The table, in the order --help lists it.
const std::vector<OptionEntry>& OptionTable();

// The whole --help text.
std::string HelpText();

// Parses argv into *options and checks how the options combine. Returns an
// empty string, or the reason of a usage error (without the program name).
std::string ParseOptions(int argc, char** argv, Options* options);

// The output path's extension in lower case, without the dot ("" for none).
std::string Extension(const std::string& path);

// Whether the output at path is a BMP: --format, else its extension.
bool IsBmpOutput(const Options& options, const std::string& path);

// The output file of input: -o, or the input's name without its extension
// followed by --ext (default ".png" or ".bmp" as --format says), in -d DIR
// when given, else beside the input.
std::string OutputPathFor(const Options& options, const std::string& input);

}  // namespace mqxtool

#endif
