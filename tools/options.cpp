// The option table of mqxreduce, getopt_long over it, and the checks of how
// the options combine. A new option is one row of kOptions (and a field of
// Options); --help lists it from the row.
#include "options.h"

#include <getopt.h>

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
  return *width == 0 || *height == 0 || *width * *height <= INT32_MAX;
}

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

bool ApplyCount(const char*, Options* o, std::string*) { return o->count = true; }
bool ApplyStats(const char*, Options* o, std::string*) { return o->stats = true; }
bool ApplyQuiet(const char*, Options* o, std::string*) { return o->quiet = true; }
bool ApplyDemo(const char*, Options* o, std::string*) { return o->demo = true; }
bool ApplyHelp(const char*, Options* o, std::string*) { return o->help = true; }
bool ApplyVersion(const char*, Options* o, std::string*) { return o->version = true; }

const std::vector<OptionSpec> kOptions = {
    {"output", 'o', "FILE", "write the result to FILE (.png or .bmp)", ApplyOutput},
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
     "         put (24 rounds at most): exactly N colors, the\n"
     "         same on every platform (default)\n"
     "library  the library's threshold clustering alone, at\n"
     "         the smallest threshold that fits N: at most N\n"
     "         colors, what every host of the library gets",
     ApplyPaletteMode},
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
    {"count", 0, nullptr, "print the number of distinct colors of INPUT and exit", ApplyCount},
    {"stats", 0, nullptr,
     "print the distinct colors of the input, the palette\n"
     "size, the k-means rounds or the threshold chosen and\n"
     "the PSNR of the result",
     ApplyStats},
    {"quiet", 'q', nullptr,
     "no progress bar (it is drawn on stderr only when\nstderr is a terminal)", ApplyQuiet},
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
    "    mqxreduce - reduce an image to an indexed PNG or BMP of at most 256 colors\n"
    "\n"
    "SYNOPSIS\n"
    "    mqxreduce INPUT -o OUTPUT [--colors N] [--dither fs|ordered|none]\n"
    "              [--palette-mode refine|library] [--palette FILE] [--resize WxH]\n"
    "              [--bits 1|4|8] [--stats] [--quiet]\n"
    "    mqxreduce INPUT --count\n"
    "    mqxreduce --demo [DIR]\n"
    "    mqxreduce --help | --version\n"
    "\n"
    "DESCRIPTION\n"
    "    Reads INPUT (PNG, JPEG, BMP or GIF; the first frame of an animation), picks\n"
    "    a palette and remaps the image onto it. When the image has no more opaque\n"
    "    colors than the palette may hold, those colors are the palette and the\n"
    "    result is exact. Otherwise the palette is computed from the image's colors\n"
    "    and their pixel counts (see --palette-mode); by default it has exactly N\n"
    "    colors.\n"
    "\n"
    "    The format of OUTPUT follows its extension: .png writes an indexed PNG\n"
    "    (pixels with alpha below 128 become transparent and share one palette\n"
    "    entry, which counts towards N); .bmp writes an uncompressed indexed BMP\n"
    "    (BMP has no transparency: alpha is ignored). OUTPUT is replaced only once\n"
    "    the new file is complete; on any failure no output file is left behind.\n"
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
    "    73  OUTPUT cannot be created\n"
    "    74  OUTPUT cannot be written completely\n"
    "\n"
    "EXAMPLES\n"
    "    mqxreduce photo.jpg -o photo-16.png --colors 16\n"
    "    mqxreduce photo.jpg -o photo.bmp --bits 4 --dither ordered\n"
    "    mqxreduce logo.png -o logo-web.png --palette web.gpl --dither none\n"
    "    mqxreduce photo.jpg -o thumb.png --resize 320x0 --stats\n"
    "    mqxreduce photo.jpg --count\n";

// The name as the user may write it: "-o, --output" or "--count".
std::string Spelling(const OptionSpec& spec) {
  std::string text = spec.shortName ? std::string("-") + spec.shortName + ", " : "    ";
  text += std::string("--") + spec.longName;
  if (spec.valueName) text += std::string(" ") + spec.valueName;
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
  if (positional > 1) return "more than one INPUT given: " + o->inputs[1];
  if (o->count) {
    if (!o->output.empty()) return "--count writes no output; drop -o";
    return "";
  }
  if (o->output.empty()) return "no output given (-o OUTPUT)";
  const std::string ext = Extension(o->output);
  if (ext != "png" && ext != "bmp") {
    return "-o " + o->output + ": the output must end in .png or .bmp";
  }
  if (o->bits != 0 && ext != "bmp") return "--bits applies to .bmp output only";
  if (!o->paletteFile.empty() && o->colors != 0) return "--colors and --palette exclude each other";
  if (!o->paletteFile.empty() && o->paletteModeGiven) {
    return "--palette-mode and --palette exclude each other";
  }
  if (o->bits != 0 && o->colors > (1 << o->bits)) {
    return "--colors " + std::to_string(o->colors) + " does not fit --bits " +
           std::to_string(o->bits);
  }
  return "";
}

}  // namespace

const std::vector<OptionSpec>& OptionTable() { return kOptions; }

std::string HelpText() {
  constexpr size_t kColumn = 24;  // where the explanations start
  std::string text = kHelpHead;
  for (const OptionSpec& spec : kOptions) {
    std::string line = "    " + Spelling(spec);
    if (line.size() + 2 > kColumn) {
      text += line + "\n";
      line.clear();
    }
    const char* help = spec.help;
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
    const OptionSpec& spec = kOptions[i];
    // Options without a short form are told apart by values past any char.
    const int id = spec.shortName ? spec.shortName : 1000 + static_cast<int>(i);
    longs.push_back({spec.longName, spec.valueName ? required_argument : no_argument, nullptr, id});
    if (spec.shortName) shorts += std::string(1, spec.shortName) + (spec.valueName ? ":" : "");
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  opterr = 0;
  optind = 1;
  int opt;
  while ((opt = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr)) != -1) {
    if (opt == ':') return std::string("option ") + argv[optind - 1] + " needs a value";
    const OptionSpec* spec = nullptr;
    for (size_t i = 0; i < kOptions.size() && !spec; ++i) {
      const int id = kOptions[i].shortName ? kOptions[i].shortName : 1000 + static_cast<int>(i);
      if (id == opt) spec = &kOptions[i];
    }
    if (spec == nullptr) return std::string("unknown option ") + argv[optind - 1];
    std::string error;
    if (!spec->apply(optarg, options, &error))
      return std::string("--") + spec->longName + ": " + error;
  }
  for (int i = optind; i < argc; ++i) options->inputs.push_back(argv[i]);
  return CheckCombination(options);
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
