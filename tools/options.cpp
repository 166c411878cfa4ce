// The option table of mqxreduce, getopt_long over it, and the checks of how
// the options combine. A new option is one row of kOptions (and a field of
// Options); --help lists it from the row.
#include "options.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mqxReduce.h"

namespace mqxtool {
namespace {

bool ParseInt(const char* text, int64_t low, int64_t high, int64_t* value) {
  if (*text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

bool ParseResize(const std::string& text, int64_t* width, int64_t* height) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  const std::string w = text.substr(0, x), h = text.substr(x + 1);
  if (!ParseInt(w.c_str(), 0, INT32_MAX, width) || !ParseInt(h.c_str(), 0, INT32_MAX, height)) {
    return false;
  }
  if (*width == 0 && *height == 0) return false;
  return *width == 0 || *height == 0 || *width <= INT32_MAX / *height;
}

// Workers of one run at most: each holds a whole image and its tables.
constexpr int64_t kMaxJobs = 256;

std::string Quoted(const char* value) { return std::string("'") + value + "'"; }

bool ApplyOutput(const char* value, Options* o, std::string*) {
  o->output = value;
  return true;
}

bool ApplyColors(const char* value, Options* o, std::string* error) {
  int64_t n = 0;
  if (!ParseInt(value, 1, 256, &n)) {
    *error = Quoted(value) + " is not a number from 1 to 256";
    return false;
  }
  o->colors = static_cast<int32_t>(n);
  return true;
}

bool ApplyAlphaThreshold(const char* value, Options* o, std::string* error) {
  int64_t t = 0;
  if (!ParseInt(value, 0, 256, &t)) {
    *error = Quoted(value) + " is not a number from 0 to 256";
    return false;
  }
  o->alphaThreshold = static_cast<int32_t>(t);
  return true;
}

bool ApplyDither(const char* value, Options* o, std::string* error) {
  static const struct {
    const char* name;
    Dither dither;
  } kModes[] = {
      {"fs", Dither::kFloydSteinberg}, {"ordered", Dither::kOrdered}, {"none", Dither::kNone}};
  for (const auto& mode : kModes) {
    if (std::strcmp(value, mode.name) == 0) {
      o->dither = mode.dither;
      return true;
    }
  }
  *error = Quoted(value) + " is not fs, ordered or none";
  return false;
}

bool ApplyPaletteMode(const char* value, Options* o, std::string* error) {
  if (std::strcmp(value, "refine") == 0) {
    o->paletteMode = PaletteMode::kRefine;
  } else if (std::strcmp(value, "library") == 0) {
    o->paletteMode = PaletteMode::kLibrary;
  } else {
    *error = Quoted(value) + " is not refine or library";
    return false;
  }
  o->paletteModeGiven = true;
  return true;
}

bool ApplyPalette(const char* value, Options* o, std::string*) {
  o->paletteFile = value;
  return true;
}

bool ApplyResize(const char* value, Options* o, std::string* error) {
  if (!ParseResize(value, &o->resizeWidth, &o->resizeHeight)) {
    *error = Quoted(value) +
             " is not WxH (for example 320x200, or 320x0 to keep the aspect ratio) with W x H "
             "at most 2147483647 pixels";
    return false;
  }
  return true;
}

bool ApplyBits(const char* value, Options* o, std::string* error) {
  int64_t n = 0;
  if (!ParseInt(value, 1, 8, &n) || (n != 1 && n != 4 && n != 8)) {
    *error = Quoted(value) + " is not 1, 4 or 8";
    return false;
  }
  o->bits = static_cast<int32_t>(n);
  return true;
}

bool ApplySuffix(const char* value, Options* o, std::string* error) {
  if (*value == '\0' || std::strchr(value, '/') != nullptr) {
    *error = Quoted(value) + " is not a file name ending (for example -16.png)";
    return false;
  }
  o->suffix = value;
  return true;
}

bool ApplyOutputDir(const char* value, Options* o, std::string* error) {
  if (*value == '\0') {
    *error = "the directory name is empty";
    return false;
  }
  o->outputDir = value;
  return true;
}

bool ApplyJobs(const char* value, Options* o, std::string* error) {
  int64_t n = 0;
  if (!ParseInt(value, 1, kMaxJobs, &n)) {
    *error = Quoted(value) + " is not a number from 1 to " + std::to_string(kMaxJobs);
    return false;
  }
  o->jobs = static_cast<int32_t>(n);
  return true;
}

bool ApplyFormat(const char* value, Options* o, std::string* error) {
  if (std::strcmp(value, "png") == 0) {
    o->format = Format::kPng;
  } else if (std::strcmp(value, "bmp") == 0) {
    o->format = Format::kBmp;
  } else {
    *error = Quoted(value) + " is not png or bmp";
    return false;
  }
  return true;
}

bool ApplyMaxPixels(const char* value, Options* o, std::string* error) {
  int64_t n = 0;
  if (!ParseInt(value, 0, mqxio::kMaxPixels, &n)) {
    *error = Quoted(value) + " is not a number from 0 (no limit) to " +
             std::to_string(mqxio::kMaxPixels);
    return false;
  }
  o->maxPixels = n == 0 ? mqxio::kMaxPixels : n;
  return true;
}

bool ApplyAllowTruncated(const char*, Options* o, std::string*) { return o->allowTruncated = true; }
bool ApplyCount(const char*, Options* o, std::string*) { return o->count = true; }
bool ApplyForce(const char*, Options* o, std::string*) { return o->force = true; }
bool ApplyStrip(const char*, Options* o, std::string*) { return o->strip = true; }
bool ApplyStats(const char*, Options* o, std::string*) { return o->stats = true; }
bool ApplyQuiet(const char*, Options* o, std::string*) { return o->quiet = true; }
bool ApplyDemo(const char*, Options* o, std::string*) { return o->demo = true; }
bool ApplyHelp(const char*, Options* o, std::string*) { return o->help = true; }
bool ApplyVersion(const char*, Options* o, std::string*) { return o->version = true; }

const std::vector<OptionEntry> kOptions = {
    {"output", 'o', "FILE",
     "write the result to FILE (.png or .bmp; - is standard\noutput); one INPUT only", ApplyOutput},
    {"ext", 0, "SUFFIX",
     "write each result beside its INPUT, named as INPUT\n"
     "without its extension followed by SUFFIX (for example\n"
     "--ext -16.png turns a.jpg into a-16.png)",
     ApplySuffix},
    {"output-dir", 'd', "DIR",
     "write each result into DIR, named as INPUT with the\n"
     "extension .png (or .bmp, or SUFFIX given by --ext)",
     ApplyOutputDir},
    {"format", 0, "FMT",
     "png or bmp: the output format whatever the name says\n"
     "(default: by the extension; png for standard output)",
     ApplyFormat},
    {"jobs", 'j', "N", "reduce N images at once (default: one per processor\ncore)", ApplyJobs},
    {"force", 0, nullptr, "allow the output to replace the INPUT file itself", ApplyForce},
    {"strip", 0, nullptr,
     "write no metadata (by default an ICC profile, sRGB,\n"
     "gAMA, cHRM, the pixel density and PNG text are kept)",
     ApplyStrip},
    {"colors", 'c', "N",
     "palette entries, 1 to 256 (default 256; with --bits B,\n2 to the power B)", ApplyColors},
    {"dither", 0, "MODE",
     "fs       Floyd-Steinberg error diffusion (default)\n"
     "ordered  ordered 4x4 dithering between two colors\n"
     "none     the nearest palette color only",
     ApplyDither},
    {"palette-mode", 0, "MODE",
     "how the palette is computed when the image has more\n"
     "opaque colors than N:\n"
     "refine   split the colors by variance into N groups,\n"
     "         then weighted k-means until the palette stays\n"
     "         put (24 rounds at most, fewer for more than\n"
     "         700,000 colors): exactly N colors, the same\n"
     "         on every platform (default)\n"
     "library  the library's threshold clustering alone, at\n"
     "         the smallest threshold that fits N: at most N\n"
     "         colors, what every host of the library gets",
     ApplyPaletteMode},
    {"alpha-threshold", 0, "T",
     "PNG output: alpha below T becomes transparent (one\n"
     "shared entry) and the rest opaque, instead of palette\n"
     "entries that keep partial alpha (128 was the rule of\n"
     "earlier versions)",
     ApplyAlphaThreshold},
    {"palette", 'p', "FILE",
     "remap onto the colors of FILE instead of computing a\n"
     "palette: a GIMP .gpl palette or an indexed PNG (an\n"
     "entry with alpha 0 serves transparent pixels)",
     ApplyPalette},
    {"resize", 'r', "WxH",
     "resize first (nearest neighbour); W or H may be 0 to\nkeep the aspect ratio", ApplyResize},
    {"bits", 'b', "B",
     "bits per pixel of a BMP output: 1, 4 or 8 (default:\nthe smallest that holds the palette)",
     ApplyBits},
    {"max-pixels", 0, "N",
     "refuse an INPUT of more than N pixels before decoding\n"
     "it (default 178956970, Pillow's limit; 0 for none\n"
     "beyond the library's 2147483647)",
     ApplyMaxPixels},
    {"allow-truncated", 0, nullptr,
     "decode a JPEG whose data ends early, the missing part\n"
     "gray, with a warning (by default it is refused)",
     ApplyAllowTruncated},
    {"count", 0, nullptr, "print the number of distinct colors of INPUT and exit", ApplyCount},
    {"stats", 0, nullptr,
     "print the size (and the size after --resize), the\n"
     "distinct colors, the palette size, the k-means rounds\n"
     "or the threshold chosen, the PSNR of the result and\n"
     "the time of each phase (decode, census, palette, remap,\n"
     "encode); with --count the size, count and times",
     ApplyStats},
    {"quiet", 'q', nullptr,
     "no progress line (file k of n, phase, percent, speed;\n"
     "drawn on stderr only when stderr is a terminal)",
     ApplyQuiet},
    {"demo", 0, nullptr,
     "reduce the built-in demo image to 16 colors with each\n"
     "dither and write the results and the original as PNG\n"
     "files into DIR (default demo-output); takes [DIR]",
     ApplyDemo},
    {"help", 'h', nullptr, "show this help", ApplyHelp},
    {"version", 'V', nullptr, "show the versions of the tool and of the library", ApplyVersion},
};

const char kHelpHead[] =
    "NAME\n"
    "    mqxreduce - reduce images to indexed PNG or BMP of at most 256 colors\n"
    "\n"
    "SYNOPSIS\n"
    "    mqxreduce INPUT -o OUTPUT [OPTIONS]\n"
    "    mqxreduce INPUT... --ext SUFFIX | -d DIR [-j N] [OPTIONS]\n"
    "    mqxreduce INPUT... --count [--stats]\n"
    "    mqxreduce --demo [DIR]\n"
    "    mqxreduce --help | --version\n"
    "\n"
    "DESCRIPTION\n"
    "    Reads each INPUT (PNG, JPEG, BMP or GIF; the first frame of an animation),\n"
    "    picks a palette and remaps the image onto it. When the image has no more\n"
    "    opaque colors than the palette may hold, those colors are the palette and\n"
    "    the result is exact. Otherwise the palette is computed from the image's\n"
    "    colors and their pixel counts (see --palette-mode); by default it has\n"
    "    exactly N colors. A JPEG is first turned upright as its EXIF orientation\n"
    "    says.\n"
    "\n"
    "    The output format follows the output's extension, or --format: png writes\n"
    "    an indexed PNG whose palette entries keep partial alpha (PLTE and tRNS,\n"
    "    partly transparent entries first; fully transparent pixels share one\n"
    "    entry, and every entry counts towards N), or with --alpha-threshold the\n"
    "    binary rule; bmp writes an uncompressed indexed BMP (BMP has no\n"
    "    transparency: alpha is ignored, and said so once). A PNG keeps the\n"
    "    input's ICC profile (from PNG or JPEG, RGB profiles only), sRGB, gAMA and\n"
    "    cHRM, its pixel density (pHYs, or a JPEG's JFIF density) and its PNG text\n"
    "    chunks, unless --strip is given.\n"
    "\n"
    "    INPUT - reads standard input, and -o - writes standard output (PNG unless\n"
    "    --format bmp); image data is never written to a terminal. Input that\n"
    "    cannot be seeked (a pipe) is read into memory first.\n"
    "\n"
    "    With several INPUTs, --ext or -d names the outputs and -j N reduces N at\n"
    "    once. A file that fails gets one line on stderr and the run goes on.\n"
    "\n"
    "WRITING FILES\n"
    "    An output is written to a temporary file in the target's own directory and\n"
    "    renamed over the target only when complete: the target holds the old file\n"
    "    or the whole new one, and on any failure, Ctrl-C or a file-size limit no\n"
    "    temporary file is left behind (the file is not flushed to disk: a complete\n"
    "    file or the old one, not durability against power loss). A symbolic link\n"
    "    at the target is followed and the file it points to is replaced, in that\n"
    "    file's directory. A FIFO or device is written directly. An existing file\n"
    "    keeps its permission bits. Where the directory is not writable but the\n"
    "    file is, the file is written in place, which is not atomic. An output that\n"
    "    is the INPUT file itself (the same device and inode) is refused unless\n"
    "    --force is given.\n"
    "\n"
    "OPTIONS\n";

const char kHelpTail[] =
    "\n"
    "EXIT STATUS\n"
    "    0   success\n"
    "    64  usage error: unknown option, bad or conflicting option value\n"
    "    65  INPUT or the palette file is corrupt, truncated, of an unsupported\n"
    "        format or too large (more than 2147483647 pixels)\n"
    "    66  INPUT or the palette file cannot be opened\n"
    "    70  internal error (a library call returned an impossible result)\n"
    "    71  out of memory\n"
    "    73  OUTPUT cannot be created, or is the INPUT itself (without --force)\n"
    "    74  OUTPUT cannot be written completely\n"
    "    With several INPUTs the status is that of the first INPUT that failed.\n"
    "\n"
    "EXAMPLES\n"
    "    mqxreduce photo.jpg -o photo-16.png --colors 16\n"
    "    mqxreduce *.jpg --ext -256.png -j 4\n"
    "    mqxreduce a.png b.jpg -d reduced --colors 64\n"
    "    cat photo.jpg | mqxreduce - -o - --format bmp > photo.bmp\n"
    "    mqxreduce photo.jpg -o photo.bmp --bits 4 --dither ordered\n"
    "    mqxreduce logo.png -o logo-web.png --palette web.gpl --dither none\n"
    "    mqxreduce photo.jpg -o thumb.png --resize 320x0 --stats\n"
    "    mqxreduce photo.jpg --count\n";

// The name as the user may write it: "-o, --output" or "--count".
std::string Spelling(const OptionEntry& option) {
  std::string text = option.shortName ? std::string("-") + option.shortName + ", " : "    ";
  text += std::string("--") + option.longName;
  if (option.valueName) text += std::string(" ") + option.valueName;
  return text;
}

std::string CheckCombination(Options* o) {
  const size_t positional = o->inputs.size();
  if (o->help || o->version) return "";
  if (o->demo) {
    if (positional > 1) return "--demo takes at most one directory";
    if (!o->output.empty() || o->count) return "--demo takes no INPUT, -o or --count";
    if (positional == 1) o->demoDir = o->inputs[0];
    o->inputs.clear();
    return "";
  }
  if (positional == 0) return "no INPUT given";
  if (positional > 1 && std::count(o->inputs.begin(), o->inputs.end(), "-") > 0) {
    return "standard input (-) must be the only INPUT";
  }
  const bool named = !o->suffix.empty() || !o->outputDir.empty();
  if (o->count) {
    if (!o->output.empty() || named) return "--count writes no output; drop -o, --ext and -d";
    return "";
  }
  if (!o->output.empty() && named) return "-o names the output itself; drop --ext and -d";
  if (!o->output.empty() && positional > 1) {
    return "-o names one output, but " + std::to_string(positional) +
           " INPUTs were given; use --ext SUFFIX or -d DIR";
  }
  if (o->output.empty() && !named) return "no output given (-o OUTPUT, --ext SUFFIX or -d DIR)";
  if (o->inputs[0] == "-" && o->output.empty()) return "standard input (-) needs -o OUTPUT";
  if (o->output == "-" && isatty(STDOUT_FILENO)) {
    return "standard output is a terminal: refusing to write image data to it";
  }
  if (o->format == Format::kByExtension) {
    const std::string example = o->output.empty() ? OutputPathFor(*o, o->inputs[0]) : o->output;
    const std::string ext = Extension(example);
    if (example != "-" && ext != "png" && ext != "bmp") {
      return (o->output.empty() ? "--ext " + o->suffix : "-o " + o->output) +
             ": the output must end in .png or .bmp (or give --format)";
    }
  }
  const bool bmp = IsBmpOutput(*o, o->output.empty() ? OutputPathFor(*o, o->inputs[0]) : o->output);
  if (o->bits != 0 && !bmp) return "--bits applies to BMP output only";
  if (!o->paletteFile.empty() && o->colors != 0) return "--colors and --palette exclude each other";
  if (!o->paletteFile.empty() && o->paletteModeGiven) {
    return "--palette-mode and --palette exclude each other";
  }
  if (o->bits != 0 && o->colors > (1 << o->bits)) {
    return "--colors " + std::to_string(o->colors) + " does not fit --bits " +
           std::to_string(o->bits);
  }
  // Two inputs must not write one file.
  std::vector<std::string> outputs;
  for (const std::string& input : o->inputs) outputs.push_back(OutputPathFor(*o, input));
  std::vector<size_t> order(outputs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return outputs[a] < outputs[b] || (outputs[a] == outputs[b] && a < b);
  });
  for (size_t i = 1; i < order.size(); ++i) {
    if (outputs[order[i]] == outputs[order[i - 1]]) {
      return o->inputs[order[i - 1]] + " and " + o->inputs[order[i]] + " would both write " +
             outputs[order[i]];
    }
  }
  return "";
}

}  // namespace

const std::vector<OptionEntry>& OptionTable() { return kOptions; }

std::string HelpText() {
  constexpr size_t kColumn = 24;  // where the explanations start
  std::string text = kHelpHead;
  for (const OptionEntry& option : kOptions) {
    std::string line = "    " + Spelling(option);
    if (line.size() + 2 > kColumn) {
      text += line + "\n";
      line.clear();
    }
    const char* help = option.help;
    for (;;) {
      const char* end = std::strchr(help, '\n');
      line.resize(kColumn, ' ');
      line.append(help, end ? static_cast<size_t>(end - help) : std::strlen(help));
      text += line + "\n";
      line.clear();
      if (!end) break;
      help = end + 1;
    }
  }
  return text + kHelpTail;
}

std::string ParseOptions(int argc, char** argv, Options* options) {
  std::vector<option> longs;
  std::string shorts = ":";  // ':' first: a missing value is reported as ':'
  for (size_t i = 0; i < kOptions.size(); ++i) {
    const OptionEntry& option = kOptions[i];
    // Options without a short form are told apart by values past any char.
    const int id = option.shortName ? option.shortName : 1000 + static_cast<int>(i);
    longs.push_back(
        {option.longName, option.valueName ? required_argument : no_argument, nullptr, id});
    if (option.shortName)
      shorts += std::string(1, option.shortName) + (option.valueName ? ":" : "");
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  opterr = 0;
  optind = 1;
  int opt;
  while ((opt = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr)) != -1) {
    if (opt == ':') return std::string("option ") + argv[optind - 1] + " needs a value";
    const OptionEntry* option = nullptr;
    for (size_t i = 0; i < kOptions.size() && !option; ++i) {
      const int id = kOptions[i].shortName ? kOptions[i].shortName : 1000 + static_cast<int>(i);
      if (id == opt) option = &kOptions[i];
    }
    if (option == nullptr) return std::string("unknown option ") + argv[optind - 1];
    std::string error;
    if (!option->apply(optarg, options, &error))
      return std::string("--") + option->longName + ": " + error;
  }
  for (int i = optind; i < argc; ++i) options->inputs.push_back(argv[i]);
  return CheckCombination(options);
}

bool IsBmpOutput(const Options& options, const std::string& path) {
  if (options.format != Format::kByExtension) return options.format == Format::kBmp;
  return Extension(path) == "bmp";
}

std::string OutputPathFor(const Options& options, const std::string& input) {
  if (!options.output.empty()) return options.output;
  const size_t slash = input.find_last_of('/');
  const size_t dot = input.find_last_of('.');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // A leading dot (".hidden") is part of the name, not an extension.
  const size_t stem = dot != std::string::npos && dot > nameStart ? dot : input.size();
  const std::string suffix = !options.suffix.empty()          ? options.suffix
                             : options.format == Format::kBmp ? ".bmp"
                                                              : ".png";
  if (options.outputDir.empty()) return input.substr(0, stem) + suffix;
  std::string dir = options.outputDir;
  if (dir.back() != '/') dir += '/';
  return dir + input.substr(nameStart, stem - nameStart) + suffix;
}

std::string Extension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

}  // namespace mqxtool
