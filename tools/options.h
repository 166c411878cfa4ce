// The command line of mqxreduce: one table of options (which also writes the
// OPTIONS part of --help), parsing into Options, and the checks of how the
// options combine.
#ifndef MQX_TOOLS_OPTIONS_H
#define MQX_TOOLS_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "reduce/quality.h"
#include "reduce/reduce_image.h"
#include "reduce/resize.h"

namespace mqxtool {

enum class Format { kByExtension, kPng, kBmp, kGif };

// What --resize asked for: width and height (0: from the other by the aspect
// ratio), or a percentage of both.
struct ResizeRequest {
  bool given = false;
  int64_t width = 0, height = 0;
  double percent = 0;  // > 0: scale both sides by percent / 100
};

// The default of --max-pixels: where Pillow refuses an image as a
// decompression bomb (twice its MAX_IMAGE_PIXELS), about 13,400 x 13,400.
constexpr int64_t kDefaultMaxPixels = 178956970;

struct Options {
  std::vector<std::string> inputs;  // "-" is standard input
  std::string output;               // -o; "-" is standard output; empty: not given
  std::string outputDir;            // -d; empty: not given
  std::string suffix;               // --ext; empty: not given
  Format format = Format::kByExtension;
  int32_t jobs = 0;  // 0: one per core
  // Threads for one image's nearest and ordered remaps; 0: the cores. Never
  // more than the cores shared out among the images reduced at once.
  int32_t threads = 0;
  int32_t colors = 0;  // 0: not given
  Dither dither = Dither::kFloydSteinberg;
  PaletteMode paletteMode = PaletteMode::kRefine;
  bool paletteModeGiven = false;
  std::string paletteFile;
  ResizeRequest resize;
  ResizeFilter filter = ResizeFilter::kAuto;
  int32_t bits = 0;             // 0: not given
  int32_t alphaThreshold = -1;  // --alpha-threshold T; -1: partial alpha kept
  bool count = false;
  bool stats = false;
  bool quiet = false;
  bool verbose = false;
  bool force = false;     // replace existing outputs, the input file itself too
  bool keepTree = false;  // -d DIR keeps the inputs' folders below DIR
  bool strip = false;     // drop the metadata
  // Larger inputs are refused before they are decoded; 0 in --max-pixels
  // lifts the limit to what the library's 32-bit sizes take.
  int64_t maxPixels = kDefaultMaxPixels;
  bool allowTruncated = false;  // a JPEG whose data ends early is decoded, the rest gray
  // --compress
  mqxio::PngCompression compression;
  bool qualityGiven = false;  // --quality MIN-MAX
  QualityRange quality;
  bool skipIfLarger = false;
  int32_t posterizeBits = 0;
  double ditherStrength = 1.0;
  bool ditherStrengthGiven = false;
  bool demo = false;
  std::string demoDir = "demo-output";
  bool help = false;
  bool version = false;
};

// One row of the option table. apply stores value (nullptr for a flag) into
// options, or returns false with the reason in *error; the parser names the
// option before the reason. The table also writes the OPTIONS of the man
// page and the shell completions (manual.h).
struct OptionEntry {
  const char* longName;
  char shortName;         // 0: long form only
  const char* valueName;  // nullptr: a flag without a value
  const char* help;       // lines of --help, separated by '\n'
  bool (*apply)(const char* value, Options* options, std::string* error);
  // What a shell completes as the value: the words it may be, separated by
  // spaces, or "<file>" / "<dir>"; nullptr: nothing (a number, a name).
  const char* completes = nullptr;
};

// The table, in the order --help lists it.
const std::vector<OptionEntry>& OptionTable();

// The whole --help text.
std::string HelpText();

// The closest long option name to word (a few edits away), or "".
std::string ClosestOption(const std::string& word);

// Parses argv into *options and checks how the options combine. Returns an
// empty string, or the reason of a usage error (without the program name).
std::string ParseOptions(int argc, char** argv, Options* options);

// The output path's extension in lower case, without the dot ("" for none).
std::string Extension(const std::string& path);

// The format of the output at path: --format, else its extension; PNG for
// standard output and for a FIFO or device whose name has no known extension.
// kByExtension when the extension is not one the host writes.
Format OutputFormatFor(const Options& options, const std::string& path);

// Whether the output at path is a BMP (OutputFormatFor).
bool IsBmpOutput(const Options& options, const std::string& path);

// The output file of input: -o, or the input's name without its extension
// followed by --ext (default ".png", ".bmp" or ".gif" as --format says), in
// -d DIR when given (below it the input's own folder with --keep-tree), else
// beside the input.
std::string OutputPathFor(const Options& options, const std::string& input);

}  // namespace mqxtool

#endif
