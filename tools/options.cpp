// The option table of mqxreduce, getopt_long over it, and the checks of how
// the options combine. A new option is one row of kOptions (and a field of
// Options); --help lists it from the row.
#include "options.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mqxReduce.h"
#include "reduce/posterize.h"

namespace mqxtool {
namespace {

// Turns the command line into an Options, or into the text of the first usage error. ParseOptions
// walks argv and collects the inputs; ParseLong and ParseCluster find an option's row in kOptions
// and pass its value to the row's apply function, which stores it or explains the refusal.
// CheckCombination runs once after the last argument, since its rules need several fields
// together, and it also completes some of them. OutputPathFor and OutputFormatFor derive an
// output's name and format from the finished options, and the check relies on them too. HelpText
// prints the same rows.
bool ParseInt(const char* text, int64_t low, int64_t high, int64_t* value) {
  // Without this test an empty text would pass as 0: strtoll converts nothing and leaves end at
  // the terminator, which looks like a complete number.
  if (*text == '\0') return false;
  char* end = nullptr;
  // strtoll sets errno when a number overflows but does not clear it on success, so an older error
  // would otherwise count against this number.
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  // A character left over refuses "16x" as well as a text without digits. On failure *value keeps
  // what it held, so callers can pass a field that already has its default.
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

// WxH, W, xH (a side left out or 0 follows the aspect ratio) or P%.
bool ParseResize(const std::string& text, ResizeRequest* request) {
  *request = ResizeRequest();
  // Tells CheckCombination that --resize was used, which --filter depends on.
  request->given = true;
  if (!text.empty() && text.back() == '%') {
    const std::string number = text.substr(0, text.size() - 1);
    // strtod alone would also take signs, exponents, hexadecimal, "inf" and "nan"; letting through
    // digits and dots alone shuts these out. "1.2.3" gets past this test, but strtod stops at the
    // second dot and the check of *end refuses it.
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos) {
      return false;
    }
    char* end = nullptr;
    request->percent = std::strtod(number.c_str(), &end);
    return *end == '\0' && request->percent > 0 && request->percent <= 100000;
  }
  const size_t x = text.find_first_of("xX");
  // "320x200" gives the sides "320" and "200", "320" leaves the height empty and "x200" the width.
  // An empty side is not parsed and stays at its reset value.
  const std::string w = x == std::string::npos ? text : text.substr(0, x);
  const std::string h = x == std::string::npos ? "" : text.substr(x + 1);
  if ((!w.empty() && !ParseInt(w.c_str(), 0, INT32_MAX, &request->width)) ||
      (!h.empty() && !ParseInt(h.c_str(), 0, INT32_MAX, &request->height))) {
    return false;
  }
  // At least one side must be given to scale by: "x", "0x0" and the empty text end here.
  if (request->width == 0 && request->height == 0) return false;
  // Limits W x H to INT32_MAX by a division, which the zero tests in front of it protect. For a
  // height of 32768 the quotient is 65535, so 65535x32768 is accepted and 65536x32768 refused.
  // When one side follows the aspect ratio, or for a percentage, the area depends on the image and
  // cannot be tested here.
  return request->width == 0 || request->height == 0 ||
         request->width <= INT32_MAX / request->height;
}

// Word values are taken in any case: --dither FS, --format PNG.
bool SameWord(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Workers of one run at most: each holds a whole image and its tables.
constexpr int64_t kMaxJobs = 256;

std::string Quoted(const char* value) { return std::string("'") + value + "'"; }

// Like the other apply functions it stores the value and returns true; those that can refuse a
// value set *error and return false. An empty name is stored too, and CheckCombination then treats
// it as if no -o had been given.
bool ApplyOutput(const char* value, Options* o, std::string*) {
  o->output = value;
  return true;
}

// Zero is refused, which leaves it free to mean "no --colors" in CheckCombination.
bool ApplyColors(const char* value, Options* o, std::string* error) {
  int64_t n = 0;
  if (!ParseInt(value, 1, 256, &n)) {
    *error = Quoted(value) + " is not a number from 1 to 256";
    return false;
  }
  o->colors = static_cast<int32_t>(n);
  return true;
}

// The range reaches 256, one past the largest 8-bit alpha. With "alpha below T becomes
// transparent", 0 makes no pixel transparent and 256 makes them all so.
bool ApplyAlphaThreshold(const char* value, Options* o, std::string* error) {
  int64_t t = 0;
  if (!ParseInt(value, 0, 256, &t)) {
    *error = Quoted(value) + " is not a number from 0 to 256";
    return false;
  }
  o->alphaThreshold = static_cast<int32_t>(t);
  return true;
}

bool ApplyQuality(const char* value, Options* o, std::string* error) {
  if (!ParseQuality(value, &o->quality)) {
    *error = Quoted(value) + " is not MIN-MAX or MAX, each from 0 to 100, MIN at most MAX";
    return false;
  }
  // Recorded apart from the value, because CheckCombination must know that the option was used
  // whatever numbers it gave.
  o->qualityGiven = true;
  return true;
}

bool ApplyPosterize(const char* value, Options* o, std::string* error) {
  int64_t bits = 0;
  if (!ParseInt(value, 0, kMaxPosterizeBits, &bits)) {
    *error =
        Quoted(value) + " is not a number of bits from 0 to " + std::to_string(kMaxPosterizeBits);
    return false;
  }
  o->posterizeBits = static_cast<int32_t>(bits);
  return true;
}

bool ApplyDitherStrength(const char* value, Options* o, std::string* error) {
  char* end = nullptr;
  errno = 0;
  const double s = std::strtod(value, &end);
  // The range is written as a negated "inside" test so that NaN fails as well: every comparison
  // with NaN is false, and s < 0 || s > 1 would let it through. The test for an empty value is
  // needed because strtod leaves end at the terminator there, as it does after a complete number.
  if (*value == '\0' || *end != '\0' || errno != 0 || !(s >= 0.0 && s <= 1.0)) {
    *error = Quoted(value) + " is not a number from 0 to 1";
    return false;
  }
  o->ditherStrength = s;
  o->ditherStrengthGiven = true;
  return true;
}

// The assignment's own value, true, is the result, so setting the flag and reporting success are
// one expression. The other options without a value do the same.
bool ApplySkipIfLarger(const char*, Options* o, std::string*) { return o->skipIfLarger = true; }

// A new mode needs a row here and its name in three more places: the error message, the help text
// and the completion words of the kOptions row.
bool ApplyDither(const char* value, Options* o, std::string* error) {
  static const struct {
    const char* name;
    Dither dither;
  } kModes[] = {
      {"fs", Dither::kFloydSteinberg}, {"ordered", Dither::kOrdered}, {"none", Dither::kNone}};
  for (const auto& mode : kModes) {
    if (SameWord(value, mode.name)) {
      o->dither = mode.dither;
      return true;
    }
  }
  *error = Quoted(value) + " is not fs, ordered or none";
  return false;
}

bool ApplyPaletteMode(const char* value, Options* o, std::string* error) {
  if (SameWord(value, "refine")) {
    o->paletteMode = PaletteMode::kRefine;
  } else if (SameWord(value, "library")) {
    o->paletteMode = PaletteMode::kLibrary;
  } else {
    *error = Quoted(value) + " is not refine or library";
    return false;
  }
  // Set even when the value is the default, so that --palette-mode refine together with --palette
  // is reported as a conflict instead of being ignored.
  o->paletteModeGiven = true;
  return true;
}

// Whether the value is a file or the name of a palette that ships is not decided here. The empty
// one is refused because an empty paletteFile means that no --palette was given.
bool ApplyPalette(const char* value, Options* o, std::string* error) {
  if (*value == '\0') {
    *error = "the palette name is empty";
    return false;
  }
  o->paletteFile = value;
  return true;
}

bool ApplyResize(const char* value, Options* o, std::string* error) {
  // Parses straight into the options, so a refused value may leave the request half filled. That
  // does no harm, since ParseOptions returns at the first error.
  if (!ParseResize(value, &o->resize)) {
    *error = Quoted(value) +
             " is not WxH, W, xH or P% (for example 320x200, 320, x200 or 50%) with W x H "
             "at most 2147483647 pixels";
    return false;
  }
  return true;
}

// None of the names maps to kAuto, so that value keeps meaning "no --filter"; CheckCombination
// uses it to notice a --filter without --resize.
bool ApplyFilter(const char* value, Options* o, std::string* error) {
  static const struct {
    const char* name;
    ResizeFilter filter;
  } kFilters[] = {{"nearest", ResizeFilter::kNearest},
                  {"box", ResizeFilter::kBox},
                  {"triangle", ResizeFilter::kTriangle},
                  {"cubic", ResizeFilter::kCubic},
                  {"lanczos", ResizeFilter::kLanczos}};
  for (const auto& filter : kFilters) {
    if (SameWord(value, filter.name)) {
      o->filter = filter.filter;
      return true;
    }
  }
  *error = Quoted(value) + " is not nearest, box, triangle, cubic or lanczos";
  return false;
}

bool ApplyBits(const char* value, Options* o, std::string* error) {
  int64_t n = 0;
  // The range test refuses text that is not a number, and the second test then picks the three
  // depths out of 1 to 8. Zero cannot be stored, and CheckCombination reads it as "no --bits".
  if (!ParseInt(value, 1, 8, &n) || (n != 1 && n != 4 && n != 8)) {
    *error = Quoted(value) + " is not 1, 4 or 8";
    return false;
  }
  o->bits = static_cast<int32_t>(n);
  return true;
}

bool ApplySuffix(const char* value, Options* o, std::string* error) {
  // A slash would let the ending move the output into another directory, while OutputPathFor
  // counts on it to extend the file name alone. An empty suffix already means that --ext was not
  // given.
  if (*value == '\0' || std::strchr(value, '/') != nullptr) {
    *error = Quoted(value) + " is not a file name ending (for example -16.png)";
    return false;
  }
  o->suffix = value;
  return true;
}

// Refusing the empty name matters to OutputPathFor as well, which takes an empty outputDir to mean
// "beside the INPUT".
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

// Shares its upper limit with --jobs, so a change of kMaxJobs moves both options and both
// messages.
bool ApplyThreads(const char* value, Options* o, std::string* error) {
  int64_t n = 0;
  if (!ParseInt(value, 1, kMaxJobs, &n)) {
    *error = Quoted(value) + " is not a number from 1 to " + std::to_string(kMaxJobs);
    return false;
  }
  o->threads = static_cast<int32_t>(n);
  return true;
}

// kByExtension has no word of its own. It remains in place when --format is absent and sends
// OutputFormatFor to the file name.
bool ApplyFormat(const char* value, Options* o, std::string* error) {
  if (SameWord(value, "png")) {
    o->format = Format::kPng;
  } else if (SameWord(value, "bmp")) {
    o->format = Format::kBmp;
  } else if (SameWord(value, "gif")) {
    o->format = Format::kGif;
  } else {
    *error = Quoted(value) + " is not png, bmp or gif";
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
  // Zero becomes the largest count the image code accepts, so later code can compare against one
  // limit without a special case for "none".
  o->maxPixels = n == 0 ? mqxio::kMaxPixels : n;
  return true;
}

bool ApplyAllowTruncated(const char*, Options* o, std::string*) { return o->allowTruncated = true; }

// A word chooses both the deflate level and the way row filters are searched, a number just the
// level. So "max" and "12" use the same level but differ in effort: "max" searches exhaustively,
// "12" takes the predicted filters that "default" uses.
bool ApplyCompress(const char* value, Options* o, std::string* error) {
  mqxio::PngCompression& c = o->compression;
  int64_t level = 0;
  if (std::strcmp(value, "fast") == 0) {
    c.level = mqxio::kPngFastLevel;
    c.search = mqxio::PngFilterSearch::kNone;
  } else if (std::strcmp(value, "default") == 0) {
    c.level = mqxio::kPngDefaultLevel;
    c.search = mqxio::PngFilterSearch::kPredicted;
  } else if (std::strcmp(value, "max") == 0) {
    c.level = mqxio::kPngMaxLevel;
    // The slowest search is reached through this word alone; no number selects it.
    c.search = mqxio::PngFilterSearch::kExhaustive;
  } else if (ParseInt(value, 0, mqxio::kPngMaxLevel, &level)) {
    c.level = static_cast<int>(level);
    c.search = mqxio::PngFilterSearch::kPredicted;
  } else {
    *error = Quoted(value) + " is not fast, default, max or a level from 0 to 12";
    return false;
  }
  return true;
}

// The value argument is a null pointer for options without a value, so these functions must not
// read it.
bool ApplyCount(const char*, Options* o, std::string*) { return o->count = true; }
bool ApplyForce(const char*, Options* o, std::string*) { return o->force = true; }
bool ApplyStrip(const char*, Options* o, std::string*) { return o->strip = true; }
bool ApplyStats(const char*, Options* o, std::string*) { return o->stats = true; }
bool ApplyQuiet(const char*, Options* o, std::string*) { return o->quiet = true; }
bool ApplyVerbose(const char*, Options* o, std::string*) { return o->verbose = true; }
bool ApplyKeepTree(const char*, Options* o, std::string*) { return o->keepTree = true; }
bool ApplyDemo(const char*, Options* o, std::string*) { return o->demo = true; }
bool ApplyHelp(const char*, Options* o, std::string*) { return o->help = true; }
bool ApplyVersion(const char*, Options* o, std::string*) { return o->version = true; }

// A row holds the long name, the short letter or 0, the value's name or null when the option takes
// none, the help text, the apply function and, where useful, completion words. The order of the
// rows is the order in --help and in the man page. Help lines are parted by newlines with none at
// the end, and "word", two or more spaces and text marks an item of a value list for the man page.
// The table is built during start-up, so static initializers elsewhere must not use it.
const std::vector<OptionEntry> kOptions = {
    {"output", 'o', "FILE",
     "write the result to FILE (.png, .bmp or .gif; - is\n"
     "standard output), replacing it; one INPUT only",
     ApplyOutput, "<file>"},
    {"ext", 0, "SUFFIX",
     "write each result beside its INPUT, named as INPUT\n"
     "without its extension followed by SUFFIX (for example\n"
     "--ext -16.png turns a.jpg into a-16.png)",
     ApplySuffix},
    {"output-dir", 'd', "DIR",
     "write each result into DIR (made, with its parents,\n"
     "when missing), named as INPUT with the extension .png\n"
     "(or .bmp, .gif, or SUFFIX given by --ext)",
     ApplyOutputDir, "<dir>"},
    {"keep-tree", 0, nullptr,
     "with -d, keep each INPUT's folder below DIR: a/b/c.jpg\n"
     "becomes DIR/a/b/c.png (INPUTs must then be relative\n"
     "paths without ..)",
     ApplyKeepTree},
    {"format", 0, "FMT",
     "png, bmp or gif: the output format whatever the name\n"
     "says (default: by the extension; png for standard\n"
     "output, a FIFO or a device)",
     ApplyFormat, "png bmp gif"},
    {"jobs", 'j', "N", "reduce N images at once (default: one per processor\ncore)", ApplyJobs},
    {"threads", 0, "N",
     "threads for one image's palette stage and nearest\n"
     "and ordered remaps (default: the processor cores;\n"
     "never more than the cores shared out among the\n"
     "images of -j); the output is the same at any N",
     ApplyThreads},
    {"force", 'f', nullptr,
     "replace outputs that exist (with --ext or -d they are\n"
     "otherwise left alone and the run exits 15), and allow\n"
     "the output to replace the INPUT file itself",
     ApplyForce},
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
     ApplyDither, "fs ordered none"},
    {"dither-strength", 0, "S",
     "0 to 1, for fs: the share of the pixels that take part\n"
     "in the diffusion.\n"
     "The library's diffusion passes each pixel's whole error\n"
     "on and takes no factor; the pixels nearest to their\n"
     "entry (the share 1 - S) are kept out of it instead and\n"
     "take that entry: 1 is plain Floyd-Steinberg (default),\n"
     "0 the nearest entries alone",
     ApplyDitherStrength, nullptr},
    {"quality", 0, "MIN-MAX",
     "0 to 100: the fewest colors (up to N) whose palette\n"
     "reaches MAX; below MIN at N colors, nothing is written\n"
     "(exit 99); MAX alone means 0-MAX.\n"
     "Quality q allows an RMS error per channel of\n"
     "255 x (1 - q/100)^3: 80 is 2.0 (42 dB), 70 is 6.9\n"
     "(31 dB), measured on the palette before dithering",
     ApplyQuality, nullptr},
    {"posterize", 0, "BITS",
     "palette entries of 8 - BITS significant bits per\n"
     "channel, 0 to 7 (4: ARGB4444, 3: about RGB565)",
     ApplyPosterize, "0 1 2 3 4 5 6 7"},
    {"skip-if-larger", 0, nullptr,
     "write nothing (exit 98) when the output would not be\n"
     "smaller than the INPUT file",
     ApplySkipIfLarger},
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
     ApplyPaletteMode, "refine library"},
    {"alpha-threshold", 0, "T",
     "PNG output: alpha below T becomes transparent (one\n"
     "shared entry) and the rest opaque, instead of palette\n"
     "entries that keep partial alpha (128 was the rule of\n"
     "earlier versions)",
     ApplyAlphaThreshold},
    {"palette", 'p', "FILE|NAME",
     "remap onto the colors of FILE instead of computing a\n"
     "palette: a GIMP .gpl palette, an indexed PNG (an entry\n"
     "with alpha 0 serves transparent pixels) or any image\n"
     "of at most 256 colors; or a palette that ships:\n"
     "web      the 216 web-safe colors\n"
     "vga      the 16 colors of VGA and EGA text modes\n"
     "gameboy  the 4 greens of the original Game Boy\n"
     "pico8    the 16 colors of the PICO-8\n"
     "nes      the 64 colors of the NES (blacks repeated)",
     ApplyPalette, "<file> web vga gameboy pico8 nes"},
    {"resize", 'r', "SIZE",
     "resize first: WxH, W or xH (a side left out, or 0,\n"
     "keeps the aspect ratio), or P% of both sides",
     ApplyResize},
    {"filter", 0, "NAME",
     "how --resize samples: nearest (every pixel a copy of\n"
     "one input pixel), box, triangle, cubic (Catmull-Rom)\n"
     "or lanczos (default: nearest for a palette image or\n"
     "one of at most 256 colors, else cubic)",
     ApplyFilter, "nearest box triangle cubic lanczos"},
    {"bits", 'b', "B",
     "bits per pixel of a BMP output: 1, 4 or 8 (default:\nthe smallest that holds the palette)",
     ApplyBits, "1 4 8"},
    {"compress", 0, "HOW",
     "how hard a PNG output is compressed:\n"
     "fast     deflate level 1, rows unfiltered, the palette\n"
     "         as computed: the quickest, files about 30%\n"
     "         larger than default\n"
     "default  level 10 (near-optimal parsing), rows\n"
     "         filtered where a quick trial says it pays,\n"
     "         the palette renumbered for the data\n"
     "max      level 12 with every row layout tried: about\n"
     "         3% smaller than default, 4 to 5 times slower\n"
     "0-12     that deflate level (0 stores); rows as for\n"
     "         default\n"
     "Except with fast or --palette, the palette entries are\n"
     "renumbered: those below alpha 255 first (tRNS stays\n"
     "short), then by use; every pixel keeps its color.\n"
     "On a 2.4-megapixel photograph at 256 colors the\n"
     "encoding takes about 20 ms (fast), 0.45 s (default)\n"
     "and 2 s (max)",
     ApplyCompress, "fast default max"},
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
     "print the output and its size, the input size (and\n"
     "the size after --resize), the distinct colors, the\n"
     "palette size, the k-means rounds or the threshold\n"
     "chosen, the PSNR of the result and the time of each\n"
     "phase (decode, census, palette, remap, encode); with\n"
     "--count the size, count and times",
     ApplyStats},
    {"verbose", 'v', nullptr,
     "one line per file on stderr: input, output, sizes in\n"
     "and out, colors, time",
     ApplyVerbose},
    {"quiet", 'q', nullptr,
     "nothing on stderr but errors: no progress line (file\n"
     "k of n, phase, percent, speed; drawn on stderr only\n"
     "when stderr is a terminal)",
     ApplyQuiet},
    {"demo", 0, nullptr,
     "reduce the built-in demo image to 16 colors with each\n"
     "dither and write the results and the original as PNG\n"
     "files into DIR (default demo-output); takes [DIR]",
     ApplyDemo},
    {"help", 'h', nullptr, "show this help", ApplyHelp},
    {"version", 'V', nullptr, "show the versions of the tool and of the library", ApplyVersion},
};

// Ends with the OPTIONS heading because HelpText appends the rows of the table right behind it.
// The text is written by hand: a changed default or rule has to be changed here as well as in the
// row.
const char kHelpHead[] =
    "NAME\n"
    "    mqxreduce - reduce images to indexed PNG, BMP or GIF of at most 256 colors\n"
    "\n"
    "SYNOPSIS\n"
    "    mqxreduce INPUT -o OUTPUT [OPTIONS]\n"
    "    mqxreduce INPUT... --ext SUFFIX | -d DIR [--keep-tree] [-j N] [OPTIONS]\n"
    "    mqxreduce - [OPTIONS] < INPUT > OUTPUT\n"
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
    "    binary rule; gif writes a GIF, whose one transparent entry takes the\n"
    "    pixels of alpha below 128; bmp writes an uncompressed indexed BMP (BMP\n"
    "    has no transparency: alpha is ignored, and said so once). A PNG keeps the\n"
    "    input's ICC profile (from PNG or JPEG, RGB profiles only), sRGB, gAMA and\n"
    "    cHRM, its pixel density (pHYs, or a JPEG's JFIF density) and its PNG text\n"
    "    chunks, unless --strip is given.\n"
    "\n"
    "    INPUT - reads standard input, and -o - writes standard output (PNG unless\n"
    "    --format says otherwise); INPUT - without -o writes standard output too.\n"
    "    Image data is never written to a terminal. Input that cannot be seeked\n"
    "    (a pipe) is read into memory first.\n"
    "\n"
    "    With several INPUTs, --ext or -d names the outputs and -j N reduces N at\n"
    "    once. A file that fails gets one line on stderr and the run goes on. An\n"
    "    output named by --ext or -d that exists already is left alone, with one\n"
    "    line on stderr, unless --force is given; -o FILE always replaces FILE.\n"
    "    A missing -d DIR is made first, with its parents.\n"
    "\n"
    "    --resize samples with --filter: nearest by default for a palette image\n"
    "    or one of at most 256 colors (pixel art stays sharp), cubic otherwise.\n"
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

// Begins with an empty line to part it from the last option. The exit codes are spelled out here
// and do not follow the constants by themselves.
const char kHelpTail[] =
    "\n"
    "EXIT STATUS\n"
    "    0   success\n"
    "    15  an output named by --ext or -d exists and was left alone (no --force)\n"
    "    64  usage error: unknown option, bad or conflicting option value\n"
    "    65  INPUT or the palette file is corrupt, truncated, of an unsupported\n"
    "        format or too large (more than 2147483647 pixels)\n"
    "    66  INPUT or the palette file cannot be opened\n"
    "    70  internal error (a library call returned an impossible result)\n"
    "    71  out of memory\n"
    "    73  OUTPUT cannot be created, or is the INPUT itself (without --force)\n"
    "    74  OUTPUT cannot be written completely\n"
    "    98  nothing written: the output would not be smaller than the INPUT\n"
    "        file (--skip-if-larger)\n"
    "    99  nothing written: the palette cannot reach --quality's MIN\n"
    "    With several INPUTs the status is that of the first INPUT that failed.\n"
    "\n"
    "EXAMPLES\n"
    "    mqxreduce photo.jpg -o photo-16.png --colors 16\n"
    "    mqxreduce *.jpg --ext -256.png -j 4\n"
    "    mqxreduce a.png b.jpg -d reduced --colors 64\n"
    "    cat photo.jpg | mqxreduce - -o - --format bmp > photo.bmp\n"
    "    mqxreduce photo.jpg -o photo.bmp --bits 4 --dither ordered\n"
    "    mqxreduce logo.png -o logo-web.png --palette web --dither none\n"
    "    mqxreduce sprite.png -o sprite-gb.gif --palette gameboy --resize 400%\n"
    "    mqxreduce photo.jpg -o thumb.png --resize 320 --stats\n"
    "    mqxreduce - < photo.png > photo-256.png\n"
    "    mqxreduce shots/*/*.png -d reduced --keep-tree -j 4\n"
    "    mqxreduce photo.jpg --count\n";

// The name as the user may write it: "-o, --output" or "--count".
std::string Spelling(const OptionEntry& option) {
  // The four spaces are as wide as "-o, ", which lines up the long names of options with and
  // without a letter.
  std::string text = option.shortName ? std::string("-") + option.shortName + ", " : "    ";
  text += std::string("--") + option.longName;
  if (option.valueName) text += std::string(" ") + option.valueName;
  return text;
}

// Looks for a path component that is exactly "..", so "../a", "a/../b" and "a/.." are found while
// "a..b" and "..." are not.
bool IsDotDot(const std::string& path) {
  // The bound includes path.size() so that a last component that is empty, as after a closing
  // slash, still gets its turn and the loop then ends.
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (path.compare(at, end - at, "..") == 0 && end - at == 2) return true;
    at = end + 1;
  }
  return false;
}

// Returns the first conflict found, or an empty string. The order matters: --help, --version,
// --demo and --count leave early, so the checks below them can rely on at least one INPUT and on a
// run that writes output. It also changes the options, setting demoDir and clearing inputs for
// --demo and choosing standard output for a lone "-".
std::string CheckCombination(Options* o) {
  const size_t positional = o->inputs.size();
  // Comes first so that --help and --version work without an INPUT and beside options that would
  // otherwise conflict.
  if (o->help || o->version) return "";
  if (o->quiet && o->verbose) return "--quiet and --verbose exclude each other";
  if (o->demo) {
    if (positional > 1) return "--demo takes at most one directory";
    if (!o->output.empty() || o->count) return "--demo takes no INPUT, -o or --count";
    // The positional argument of --demo is a directory, so it moves to demoDir and the list of
    // inputs is emptied.
    if (positional == 1) o->demoDir = o->inputs[0];
    o->inputs.clear();
    return "";
  }
  if (positional == 0) return "no INPUT given";
  if (positional > 1 && std::count(o->inputs.begin(), o->inputs.end(), "-") > 0) {
    return "standard input (-) must be the only INPUT";
  }
  if (o->filter != ResizeFilter::kAuto && !o->resize.given) {
    return "--filter applies to --resize only";
  }
  if (o->keepTree && o->outputDir.empty()) return "--keep-tree applies to -d DIR only";
  // True when the output names are derived from the inputs, by --ext, -d or both.
  const bool named = !o->suffix.empty() || !o->outputDir.empty();
  // Leaves before the checks of output, format and palette, so options such as --bits are accepted
  // with --count and not examined.
  if (o->count) {
    if (!o->output.empty() || named) return "--count writes no output; drop -o, --ext and -d";
    return "";
  }
  if (!o->output.empty() && named) return "-o names the output itself; drop --ext and -d";
  if (!o->output.empty() && positional > 1) {
    return "-o names one output, but " + std::to_string(positional) +
           " INPUTs were given; use --ext SUFFIX or -d DIR";
  }
  // Standard input alone goes to standard output, as a filter does.
  if (o->inputs[0] == "-" && o->output.empty()) {
    if (named) return "standard input (-) has no name for --ext or -d; give -o OUTPUT";
    // Must be set before the next two tests: the first would otherwise report a missing output,
    // and the second has to see "-" to keep image data off a terminal.
    o->output = "-";
  }
  if (o->output.empty() && !named) return "no output given (-o OUTPUT, --ext SUFFIX or -d DIR)";
  if (o->output == "-" && isatty(STDOUT_FILENO)) {
    return "standard output is a terminal: refusing to write image data to it (give -o OUTPUT "
           "or redirect it)";
  }
  // With --keep-tree OutputPathFor appends the whole input path to DIR, so a ".." component could
  // lead out of DIR, and an absolute path has no folder relative to it.
  if (o->keepTree) {
    for (const std::string& input : o->inputs) {
      if (input.empty() || input[0] == '/' || IsDotDot(input)) {
        return "--keep-tree: " + input + " is not a relative path without ..";
      }
    }
  }
  // One name is enough to find the format, as all derived names share the same ending. It is the
  // first input's output, or the -o name itself.
  const std::string example = o->output.empty() ? OutputPathFor(*o, o->inputs[0]) : o->output;
  const Format format = OutputFormatFor(*o, example);
  // Without -o this is reached through --ext alone: the endings OutputPathFor picks by itself are
  // .png, .bmp and .gif, which do name a format. That is why the message can quote the suffix.
  if (format == Format::kByExtension) {
    return (o->output.empty() ? "--ext " + o->suffix : "-o " + o->output) +
           ": the output must end in .png, .bmp or .gif (or give --format)";
  }
  if (o->bits != 0 && format != Format::kBmp) return "--bits applies to BMP output only";
  // A palette given by the user has its own number of colors. This and the following checks refuse
  // options that steer a computed palette instead of ignoring them silently.
  if (!o->paletteFile.empty() && o->colors != 0) return "--colors and --palette exclude each other";
  if (!o->paletteFile.empty() && o->paletteModeGiven) {
    return "--palette-mode and --palette exclude each other";
  }
  if (o->qualityGiven && (!o->paletteFile.empty() || o->paletteMode != PaletteMode::kRefine)) {
    return "--quality chooses the number of colors of a computed palette: it needs "
           "--palette-mode refine and no --palette";
  }
  if (o->ditherStrengthGiven && (o->dither != Dither::kFloydSteinberg || !o->paletteFile.empty() ||
                                 o->paletteMode != PaletteMode::kRefine)) {
    return "--dither-strength applies to --dither fs with --palette-mode refine and no --palette";
  }
  if (o->posterizeBits != 0 && !o->paletteFile.empty()) {
    return "--posterize applies to a computed palette, not to --palette";
  }
  // B bits address 2 to the power B entries: with --bits 4 the limit is 1 << 4 = 16, so --colors
  // 16 passes and 17 is refused. Without --colors the value is 0 and passes.
  if (o->bits != 0 && o->colors > (1 << o->bits)) {
    return "--colors " + std::to_string(o->colors) + " does not fit --bits " +
           std::to_string(o->bits);
  }
  // Two inputs must not write one file.
  std::vector<std::string> outputs;
  // With -d out, a.jpg and a.png both become out/a.png. Finding this before the run starts keeps
  // one result from replacing the other.
  for (const std::string& input : o->inputs) outputs.push_back(OutputPathFor(*o, input));
  // Sorts positions instead of the names, so that a clash can still be traced to its inputs. Equal
  // names end up side by side and one pass over neighbours finds them, without comparing every
  // pair.
  std::vector<size_t> order(outputs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    // Equal names are ordered by position, so the message lists the inputs in the order they were
    // typed.
    return outputs[a] < outputs[b] || (outputs[a] == outputs[b] && a < b);
  });
  for (size_t i = 1; i < order.size(); ++i) {
    if (outputs[order[i]] == outputs[order[i - 1]]) {
      // The hint about --keep-tree is added just where it could help: with -d and without the
      // option already given.
      return o->inputs[order[i - 1]] + " and " + o->inputs[order[i]] + " would both write " +
             outputs[order[i]] +
             (o->outputDir.empty() || o->keepTree ? "" : " (--keep-tree keeps their folders)");
    }
  }
  return "";
}

// Edits (insert, delete, replace, swap two neighbours) from a to b.
size_t EditDistance(const std::string& a, const std::string& b) {
  // Cell d[i][j] holds the fewest edits that turn the first i characters of a into the first j of
  // b, and so the answer stands in the last cell. The extra row and column stand for the empty
  // prefix.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  // Reaching an empty text takes i deletions, and starting from one takes j insertions.
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      // The three ways to get here are deleting a character of a, inserting one of b, and
      // replacing one, which is free when the two characters are equal.
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two neighbours in swapped order count as one edit instead of two replacements: "hlep" is 1
      // away from "help". The bounds on i and j keep the indexes two steps back inside the texts.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// Takes the exact name without dashes; prefixes are left to ParseLong. The pointer leads into
// kOptions, which does not change after start-up, so it may be kept.
const OptionEntry* FindLong(const std::string& name) {
  for (const OptionEntry& option : kOptions) {
    if (name == option.longName) return &option;
  }
  return nullptr;
}

// Rows without a letter hold 0, so c must not be 0 or the first such row would match. Characters
// inside an argument never are.
const OptionEntry* FindShort(char c) {
  for (const OptionEntry& option : kOptions) {
    if (option.shortName == c) return &option;
  }
  return nullptr;
}

std::string DidYouMean(const std::string& word) {
  const std::string closest = ClosestOption(word);
  return closest.empty() ? "" : " (did you mean --" + closest + "?)";
}

// A word starting with - that names a file: say how to give it.
std::string FileHint(const std::string& arg) {
  // Stays silent just when the word has no dot or slash and no file of that name exists.
  // "-photo.png" gets the hint even if the file is missing, because it looks like a file name.
  if (arg.find_first_of("./") == std::string::npos && access(arg.c_str(), F_OK) != 0) return "";
  return " (an INPUT whose name starts with - is written ./" + arg + " or after --)";
}

// Hands value to option; the message names the option in the form the user
// typed it (written).
std::string Apply(const OptionEntry& option, const std::string& written, const char* value,
                  Options* options) {
  std::string error;
  if (option.apply(value, options, &error)) return "";
  // A short spelling such as "-c" has two characters and is reported under its long name,
  // "--colors: ...". Longer spellings, including a prefix such as "--colo", are repeated as typed.
  return (written.size() > 2 ? written : std::string("--") + option.longName) + ": " + error;
}

}  // namespace

// Compares word, given without its dashes, with every long name and returns the nearest one within
// the allowed distance, or an empty string. ParseOptions uses it to tell a mistyped name from a
// cluster, so a looser limit would also change which arguments are read as clusters.
std::string ClosestOption(const std::string& word) {
  std::string best;
  size_t bestDistance = 0;
  for (const OptionEntry& option : kOptions) {
    const std::string name = option.longName;
    const size_t d = EditDistance(word, name);
    // A few edits, fewer for short names, so that "-dtmp" is not "demo".
    const size_t allowed = std::max<size_t>(name.size(), word.size()) >= 6 ? 2 : 1;
    // The strict comparison keeps the earlier row of the table on a tie. "colour" is 2 edits from
    // "colors" and both have 6 letters, which allows 2, so it is suggested.
    if (d <= allowed && (best.empty() || d < bestDistance)) {
      best = name;
      bestDistance = d;
    }
  }
  return best;
}

namespace {

// One argument that starts with -- (or a single-dash word taken as one):
// --name, --name=value, or --name value; a unique prefix of a name counts.
std::string ParseLong(const std::string& arg, size_t dashes, int argc, char** argv, int* i,
                      Options* options) {
  // Splits at the first equals sign, so a value may contain more of them. name is what lies
  // between the dashes and that sign; written keeps the dashes for messages.
  const size_t equals = arg.find('=');
  const std::string name =
      arg.substr(dashes, equals == std::string::npos ? std::string::npos : equals - dashes);
  const std::string written = arg.substr(0, equals);
  const OptionEntry* option = FindLong(name);
  // Prefixes count after two dashes only, since a single-dash word could also be a cluster. Exact
  // names were tried before this, which lets --palette work although --palette-mode starts with it
  // too. An empty name, as in "--=5", would be a prefix of every row and is kept out.
  if (option == nullptr && dashes == 2 && !name.empty()) {
    std::vector<const OptionEntry*> prefixed;
    for (const OptionEntry& entry : kOptions) {
      if (std::strncmp(entry.longName, name.c_str(), name.size()) == 0) prefixed.push_back(&entry);
    }
    // "--co" fits three rows and is answered with "option --co is ambiguous (--colors, --compress,
    // --count)".
    if (prefixed.size() > 1) {
      std::string names;
      for (const OptionEntry* entry : prefixed) {
        names += (names.empty() ? "" : ", ") + std::string("--") + entry->longName;
      }
      return "option " + written + " is ambiguous (" + names + ")";
    }
    if (prefixed.size() == 1) option = prefixed[0];
  }
  if (option == nullptr) return "unknown option " + written + DidYouMean(name) + FileHint(arg);
  if (option->valueName == nullptr) {
    if (equals != std::string::npos) return "option " + written + " takes no value";
    return Apply(*option, written, nullptr, options);
  }
  if (equals != std::string::npos) {
    // The value points into arg, which lasts for one round of the loop in ParseOptions; an apply
    // function has to copy what it keeps. "--ext=" passes an empty value, which is not the same as
    // a missing one.
    return Apply(*option, written, arg.c_str() + equals + 1, options);
  }
  if (*i + 1 >= argc) return "option " + written + " needs a value";
  // Takes the next argument whatever it looks like, so "--ext -16.png" and "--output -" work.
  // Advancing *i makes the loop in ParseOptions step over it.
  return Apply(*option, written, argv[++*i], options);
}

// A cluster of short options after one dash: -qv, -c16, -o out.png.
std::string ParseCluster(const std::string& arg, int argc, char** argv, int* i, Options* options) {
  // Flags are applied one by one until a letter takes a value, which ends the cluster. In "-qo
  // out.png" q is set, and o then takes the next argument.
  for (size_t at = 1; at < arg.size(); ++at) {
    const OptionEntry* option = FindShort(arg[at]);
    const std::string written = std::string("-") + arg[at];
    // Letters before the unknown one have already been applied, which has no effect because the
    // error ends the parsing.
    if (option == nullptr) {
      const std::string hint = FileHint(arg);
      if (!hint.empty()) return "unknown option " + arg + hint;
      // A lone "-z" is named as it is; inside a cluster the message also shows where the letter
      // stood, as in "-z in -qz".
      return "unknown option " + (arg.size() == 2 ? arg : written + " in " + arg) +
             DidYouMean(arg.substr(1));
    }
    if (option->valueName == nullptr) {
      const std::string error = Apply(*option, written, nullptr, options);
      if (!error.empty()) return error;
      continue;
    }
    // Everything behind the letter is its value, even if it consists of other option letters:
    // "-c16" gives "16", and "-dv" names the directory "v".
    if (at + 1 < arg.size()) return Apply(*option, written, arg.c_str() + at + 1, options);
    if (*i + 1 >= argc) return "option " + written + " needs a value";
    return Apply(*option, written, argv[++*i], options);
  }
  // Reached when all letters were options without a value.
  return "";
}

}  // namespace

const std::vector<OptionEntry>& OptionTable() { return kOptions; }

std::string HelpText() {
  constexpr size_t kColumn = 24;  // where the explanations start
  std::string text = kHelpHead;
  for (const OptionEntry& option : kOptions) {
    std::string line = "    " + Spelling(option);
    // The spelling shares a line with its explanation when at least two spaces are left before the
    // column. "    -o, --output FILE" has 21 characters and fits; "    -d, --output-dir DIR" has
    // 24 and gets a line of its own.
    if (line.size() + 2 > kColumn) {
      text += line + "\n";
      line.clear();
    }
    const char* help = option.help;
    for (;;) {
      const char* end = std::strchr(help, '\n');
      // Pads to the column both behind a spelling and on the empty lines that follow. It never
      // cuts text off, as a longer spelling was already written out and cleared.
      line.resize(kColumn, ' ');
      line.append(help, end ? static_cast<size_t>(end - help) : std::strlen(help));
      text += line + "\n";
      line.clear();
      // The last line of a help text has no newline behind it, which is what ends the loop.
      if (!end) break;
      help = end + 1;
    }
  }
  return text + kHelpTail;
}

// Returns an empty string on success, otherwise the message of the first error. The arguments are
// read from left to right, so a bad option is reported even when --help comes after it.
std::string ParseOptions(int argc, char** argv, Options* options) {
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A single "-" is shorter than two characters and so counts as an INPUT, standard input. After
    // "--" every argument is one, dashes or not.
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      options->inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    std::string error;
    if (arg[1] == '-') {
      // i is handed over by address because an option may use up the following argument as its
      // value.
      error = ParseLong(arg, 2, argc, argv, &i, options);
    } else {
      // A single-dash word is never a cluster when it is a long option's
      // name (-strip, -colors 16), nor when it is one typo away from one.
      const std::string word = arg.substr(1, arg.find('=') - 1);
      // An exact long name wins over the same letters read as a cluster. Words of one letter are
      // left out, since they are short options.
      if (word.size() > 1 && FindLong(word) != nullptr) {
        error = ParseLong(arg, 1, argc, argv, &i, options);
      } else if (word.size() > 2 && !ClosestOption(word).empty()) {
        // Stops at a likely typo such as "-stirp", where the cluster reading would report some
        // single letter. Words of two letters are not tested, so "-qv" goes on as a cluster.
        error = "unknown option " + arg + DidYouMean(word);
      } else {
        error = ParseCluster(arg, argc, argv, &i, options);
      }
    }
    if (!error.empty()) return error;
  }
  return CheckCombination(options);
}

// Decides in a fixed order: --format, then the extension, then the kind of target. kByExtension as
// the result means that no format could be found, which CheckCombination turns into a usage error.
Format OutputFormatFor(const Options& options, const std::string& path) {
  if (options.format != Format::kByExtension) return options.format;
  const std::string ext = Extension(path);
  if (ext == "png") return Format::kPng;
  if (ext == "bmp") return Format::kBmp;
  if (ext == "gif") return Format::kGif;
  if (path == "-") return Format::kPng;
  // A FIFO or a device has no extension to go by: PNG, as for a pipe.
  struct stat info;
  // stat follows symbolic links, so a link to a device counts as the device. A path that does not
  // exist, a regular file and a directory all fall through to the undecided result.
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    return Format::kPng;
  }
  return Format::kByExtension;
}

bool IsBmpOutput(const Options& options, const std::string& path) {
  return OutputFormatFor(options, path) == Format::kBmp;
}

// Works on the text of the names alone and touches no file. An -o name is returned for whatever
// input is asked about, which is sound because CheckCombination allows one INPUT with -o.
std::string OutputPathFor(const Options& options, const std::string& input) {
  if (!options.output.empty()) return options.output;
  const size_t slash = input.find_last_of('/');
  const size_t dot = input.find_last_of('.');
  // The dot is compared with the start of the file name, so a dot in a folder, as in "x.d/file",
  // is not taken for an extension.
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // A leading dot (".hidden") is part of the name, not an extension.
  const size_t stem = dot != std::string::npos && dot > nameStart ? dot : input.size();
  // --ext decides before --format does, and without either the ending is .png.
  const std::string suffix = !options.suffix.empty()          ? options.suffix
                             : options.format == Format::kBmp ? ".bmp"
                             : options.format == Format::kGif ? ".gif"
                                                              : ".png";
  // Without -d the folder of the input is kept: "shots/a.jpg" with the suffix "-16.png" becomes
  // "shots/a-16.png".
  if (options.outputDir.empty()) return input.substr(0, stem) + suffix;
  std::string dir = options.outputDir;
  if (dir.back() != '/') dir += '/';
  // Starting at 0 keeps the folders and starting at the name drops them: with -d out, "a/b/c.jpg"
  // becomes "out/a/b/c.png" with --keep-tree and "out/c.png" without it.
  const size_t from = options.keepTree ? 0 : nameStart;
  std::string relative = input.substr(from, stem - from);
  while (relative.compare(0, 2, "./") == 0) relative.erase(0, 2);
  return dir + relative + suffix;
}

// Returns the part behind the last dot in lower case, without the dot, or an empty string. Unlike
// OutputPathFor it counts a leading dot as well, so ".png" has the extension "png".
std::string Extension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  // A last dot that stands before the last slash belongs to a folder: "a.b/c" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  // Maps A to Z by hand instead of calling tolower, so the result does not depend on the locale
  // and bytes outside ASCII stay as they are.
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

}  // namespace mqxtool
