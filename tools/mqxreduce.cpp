// mqxreduce: reduces a PNG, JPEG, BMP or GIF image to an indexed PNG or BMP
// of at most 256 colors with the mqxReduce library.
#include "mqxReduce.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "atomic_output.h"
#include "demo_image.h"
#include "image_io.h"
#include "palette_file.h"
#include "progress.h"
#include "reduce_image.h"

#ifndef MQX_TOOL_VERSION
#define MQX_TOOL_VERSION "0"
#endif

namespace mqxtool {
namespace {

// Exit codes, from sysexits.h.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 64;      // EX_USAGE
constexpr int kExitData = 65;       // EX_DATAERR
constexpr int kExitNoInput = 66;    // EX_NOINPUT
constexpr int kExitSoftware = 70;   // EX_SOFTWARE
constexpr int kExitOsErr = 71;      // EX_OSERR
constexpr int kExitCantCreat = 73;  // EX_CANTCREAT
constexpr int kExitIoErr = 74;      // EX_IOERR

const char kHelp[] =
    "NAME\n"
    "    mqxreduce - reduce an image to an indexed PNG or BMP of at most 256 colors\n"
    "\n"
    "SYNOPSIS\n"
    "    mqxreduce INPUT -o OUTPUT [--colors N] [--dither fs|ordered|none]\n"
    "              [--palette FILE] [--resize WxH] [--bits 1|4|8] [--stats] [--quiet]\n"
    "    mqxreduce INPUT --count\n"
    "    mqxreduce --demo [DIR]\n"
    "    mqxreduce --help | --version\n"
    "\n"
    "DESCRIPTION\n"
    "    Reads INPUT (PNG, JPEG, BMP or GIF; the first frame of an animation), picks\n"
    "    a palette and remaps the image onto it. When the image has no more opaque\n"
    "    colors than the palette may hold, those colors are the palette and the\n"
    "    result is exact. Otherwise the colors are clustered by the library with the\n"
    "    smallest distance threshold that yields at most N colors.\n"
    "\n"
    "    The format of OUTPUT follows its extension: .png writes an indexed PNG\n"
    "    (pixels with alpha below 128 become transparent and share one palette\n"
    "    entry, which counts towards N); .bmp writes an uncompressed indexed BMP\n"
    "    (BMP has no transparency: alpha is ignored). OUTPUT is replaced only once\n"
    "    the new file is complete; on any failure no output file is left behind.\n"
    "\n"
    "OPTIONS\n"
    "    -o, --output FILE   write the result to FILE (.png or .bmp)\n"
    "    -c, --colors N      palette entries, 1 to 256 (default 256; with --bits B,\n"
    "                        2 to the power B)\n"
    "    -d, --dither MODE   fs       Floyd-Steinberg error diffusion (default)\n"
    "                        ordered  ordered 4x4 dithering between two colors\n"
    "                        none     the nearest palette color only\n"
    "    -p, --palette FILE  remap onto the colors of FILE instead of computing a\n"
    "                        palette: a GIMP .gpl palette or an indexed PNG (an\n"
    "                        entry with alpha 0 serves transparent pixels)\n"
    "    -r, --resize WxH    resize first (nearest neighbour); W or H may be 0 to\n"
    "                        keep the aspect ratio\n"
    "    -b, --bits B        bits per pixel of a BMP output: 1, 4 or 8 (default:\n"
    "                        the smallest that holds the palette)\n"
    "        --count         print the number of distinct colors of INPUT and exit\n"
    "        --stats         print the distinct colors of the input, the palette\n"
    "                        size, the threshold chosen and the PSNR of the result\n"
    "    -q, --quiet         no progress bar (it is drawn on stderr only when\n"
    "                        stderr is a terminal)\n"
    "        --demo [DIR]    reduce the built-in demo image to 16 colors with each\n"
    "                        dither and write the results and the original as PNG\n"
    "                        files into DIR (default demo-output)\n"
    "    -h, --help          show this help\n"
    "    -V, --version       show the versions of the tool and of the library\n"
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

struct Options {
  std::string input;
  std::string output;
  int32_t colors = 0;  // 0: not given
  Dither dither = Dither::kFloydSteinberg;
  std::string paletteFile;
  int64_t resizeWidth = -1, resizeHeight = -1;
  int32_t bits = 0;  // 0: not given
  bool count = false;
  bool stats = false;
  bool quiet = false;
  bool demo = false;
  std::string demoDir = "demo-output";
};

// One line on stderr, then the exit code.
int Error(int code, const std::string& subject, const std::string& reason) {
  if (subject.empty()) {
    std::fprintf(stderr, "mqxreduce: %s\n", reason.c_str());
  } else {
    std::fprintf(stderr, "mqxreduce: %s: %s\n", subject.c_str(), reason.c_str());
  }
  return code;
}

int UsageError(const std::string& reason) {
  return Error(kExitUsage, "", reason + " (see mqxreduce --help)");
}

int InputExit(mqxio::IoError error) {
  switch (error) {
    case mqxio::IoError::kOpen:
      return kExitNoInput;
    case mqxio::IoError::kNoMemory:
      return kExitOsErr;
    default:
      return kExitData;
  }
}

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

std::string Extension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

// UTF-8 to the UTF-16 the BMP writer takes; false for malformed UTF-8.
bool ToUtf16(const std::string& text, std::vector<mqxChar16>* out) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    int extra;
    if (c < 0x80)
      cp = c, extra = 0;
    else if ((c & 0xE0) == 0xC0)
      cp = c & 0x1F, extra = 1;
    else if ((c & 0xF0) == 0xE0)
      cp = c & 0x0F, extra = 2;
    else if ((c & 0xF8) == 0xF0)
      cp = c & 0x07, extra = 3;
    else
      return false;
    if (i + static_cast<size_t>(extra) >= text.size() && extra > 0) return false;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0) {
      return false;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(static_cast<mqxChar16>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<mqxChar16>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<mqxChar16>(cp));
    }
    i += static_cast<size_t>(extra) + 1;
  }
  out->push_back(0);
  return true;
}

int ExitFor(const ReduceStatus& status) {
  switch (status.kind) {
    case ReduceStatus::kOk:
      return kExitOk;
    case ReduceStatus::kUsage:
      return kExitUsage;
    case ReduceStatus::kData:
      return kExitData;
    case ReduceStatus::kMemory:
      return kExitOsErr;
    case ReduceStatus::kInternal:
      return kExitSoftware;
  }
  return kExitSoftware;
}

// Finishes an output opened by out.Create: writes result and commits it.
int WriteResult(const std::string& path, bool bmp, int32_t bits, const ReduceResult& result,
                AtomicOutput* out) {
  if (bmp) {
    const int32_t tableSize = 1 << bits;
    const int64_t fileSize = 54 + 4 * tableSize + DibStride(result.width, bits) * result.height;
    if (result.stride * result.height > INT32_MAX || fileSize > INT32_MAX) {
      out->Abandon();
      return Error(kExitData, path, "image too large for a BMP file");
    }
    std::vector<uint32_t> table(static_cast<size_t>(tableSize), 0);
    for (size_t i = 0; i < result.palette.size(); ++i) table[i] = result.palette[i] & 0xFFFFFF;
    std::vector<mqxChar16> wide;
    if (!ToUtf16(out->temp_path(), &wide)) {
      out->Abandon();
      return Error(kExitCantCreat, path, "file name is not valid UTF-8");
    }
    if (!VRAMSaveFileBMPW(wide.data(), result.indexes.data(), result.width, result.height,
                          table.data(), bits)) {
      out->Abandon();
      return Error(kExitIoErr, path, "cannot write the BMP file");
    }
    const mqxio::IoStatus status = out->Commit(fileSize);
    if (!status.ok()) {
      return Error(status.error == mqxio::IoError::kWrite ? kExitIoErr : kExitCantCreat, path,
                   status.reason);
    }
    return kExitOk;
  }
  std::vector<const uint8_t*> rows(static_cast<size_t>(result.height));
  for (int32_t y = 0; y < result.height; ++y) {
    rows[static_cast<size_t>(y)] = result.indexes.data() + (result.height - 1 - y) * result.stride;
  }
  std::FILE* stream = out->stream();
  if (stream == nullptr) {
    out->Abandon();
    return Error(kExitCantCreat, path, std::strerror(errno));
  }
  mqxio::IoStatus status =
      mqxio::WritePngIndexed(stream, result.width, result.height, rows.data(), result.palette);
  if (status.ok()) status = out->Commit();
  if (!status.ok()) {
    out->Abandon();
    return Error(status.error == mqxio::IoError::kOpen ? kExitCantCreat : kExitIoErr, path,
                 status.reason);
  }
  return kExitOk;
}

int Resize(const Options& options, mqxio::Image* image) {
  if (options.resizeWidth < 0) return kExitOk;
  int64_t w = options.resizeWidth, h = options.resizeHeight;
  if (w == 0) w = std::max<int64_t>(1, (h * image->width + image->height / 2) / image->height);
  if (h == 0) h = std::max<int64_t>(1, (w * image->height + image->width / 2) / image->width);
  mqxio::Image resized;
  const mqxio::IoStatus status = mqxio::AllocatePixels(w, h, &resized);
  if (!status.ok()) return Error(InputExit(status.error), "--resize", status.reason);
  if (!mqxStretch(image->pixels.data(), image->width, image->height, resized.pixels.data(),
                  resized.width, resized.height)) {
    return Error(kExitSoftware, "--resize", "mqxStretch refused the sizes");
  }
  *image = std::move(resized);
  return kExitOk;
}

int RunDemo(const Options& options) {
  const std::string& dir = options.demoDir;
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    return Error(kExitCantCreat, dir, std::strerror(errno));
  }
  const mqxio::Image demo = MakeDemoImage();
  Progress progress(!options.quiet && isatty(STDERR_FILENO));
  {
    const std::string path = dir + "/demo-original.png";
    AtomicOutput out;
    mqxio::IoStatus status = out.Create(path);
    if (status.ok()) {
      std::FILE* stream = out.stream();
      status = stream ? mqxio::WritePngTruecolor(stream, demo)
                      : mqxio::Failure(mqxio::IoError::kOpen, std::strerror(errno));
    }
    if (status.ok()) status = out.Commit();
    if (!status.ok()) {
      return Error(status.error == mqxio::IoError::kWrite ? kExitIoErr : kExitCantCreat, path,
                   status.reason);
    }
    std::printf("%s\n", path.c_str());
  }
  const struct {
    const char* name;
    Dither dither;
  } kRuns[] = {
      {"fs", Dither::kFloydSteinberg}, {"ordered", Dither::kOrdered}, {"none", Dither::kNone}};
  for (const auto& run : kRuns) {
    const std::string path = dir + "/demo-16-" + run.name + ".png";
    AtomicOutput out;
    const mqxio::IoStatus created = out.Create(path);
    if (!created.ok()) return Error(kExitCantCreat, path, created.reason);
    mqxio::Image image = MakeDemoImage();  // each run consumes its copy
    ReduceRequest request;
    request.colors = 16;
    request.dither = run.dither;
    ReduceResult result;
    const ReduceStatus status = ReduceImage(&image, request, &progress, &result);
    if (!status.ok()) return Error(ExitFor(status), "demo", status.message);
    const int code = WriteResult(path, false, 8, result, &out);
    if (code != kExitOk) return code;
    std::printf("%s\n", path.c_str());
  }
  return kExitOk;
}

int Run(const Options& options) {
  if (options.demo) return RunDemo(options);

  const std::string ext = options.count ? "" : Extension(options.output);
  const bool bmp = ext == "bmp";
  std::vector<uint32_t> given;
  if (!options.paletteFile.empty()) {
    const mqxio::IoStatus status = ReadPaletteFile(options.paletteFile, &given);
    if (!status.ok()) return Error(InputExit(status.error), options.paletteFile, status.reason);
    if (bmp && options.bits != 0 && given.size() > (size_t{1} << options.bits)) {
      return UsageError("the palette " + options.paletteFile + " has " +
                        std::to_string(given.size()) + " colors, more than --bits " +
                        std::to_string(options.bits) + " holds");
    }
  }

  // Claim the output first, so that an unwritable target fails before the work.
  AtomicOutput out;
  if (!options.count) {
    const mqxio::IoStatus status = out.Create(options.output);
    if (!status.ok()) return Error(kExitCantCreat, options.output, status.reason);
  }

  mqxio::Image image;
  mqxio::IoStatus read = mqxio::ReadImageFile(options.input, &image);
  if (!read.ok()) return Error(InputExit(read.error), options.input, read.reason);
  const int resized = Resize(options, &image);
  if (resized != kExitOk) return resized;

  if (options.count) {
    const int32_t n = mqxCountRGB(image.pixels.data(), static_cast<int32_t>(image.pixels.size()));
    if (n < 1) return Error(kExitOsErr, options.input, "mqxCountRGB failed: not enough memory");
    std::printf("%d\n", n);
    return kExitOk;
  }

  ReduceRequest request;
  request.colors = options.colors != 0 ? options.colors
                   : options.bits != 0 ? (1 << options.bits)
                                       : 256;
  request.dither = options.dither;
  request.given = given;
  request.keepTransparency = !bmp;
  request.measure = options.stats;
  Progress progress(!options.quiet && isatty(STDERR_FILENO));
  ReduceResult result;
  const ReduceStatus status = ReduceImage(&image, request, &progress, &result);
  if (!status.ok()) {
    if (status.kind == ReduceStatus::kUsage) return UsageError(status.message);
    return Error(ExitFor(status), options.input, status.message);
  }

  int32_t bits = options.bits;
  const size_t entries = result.palette.size();
  if (bits == 0) bits = entries <= 2 ? 1 : entries <= 16 ? 4 : 8;
  const int code = WriteResult(options.output, bmp, bits, result, &out);
  if (code != kExitOk) return code;

  if (options.stats) {
    std::printf("input:      %dx%d\n", result.width, result.height);
    std::printf("colors in:  %d\n", result.distinctColors);
    std::printf("palette:    %zu\n", entries);
    if (result.squaredThreshold >= 0) {
      std::printf("threshold:  %.6f (squared distance %d)\n", result.threshold,
                  result.squaredThreshold);
    } else {
      std::printf("threshold:  none (%s)\n", given.empty() ? "exact palette" : "palette file");
    }
    if (result.psnrInfinite) {
      std::printf("PSNR:       inf dB\n");
    } else {
      std::printf("PSNR:       %.2f dB\n", result.psnr);
    }
  }
  return kExitOk;
}

int ParseAndRun(int argc, char** argv) {
  enum { kCount = 1000, kStats, kDemo };
  static const option kLong[] = {{"output", required_argument, nullptr, 'o'},
                                 {"colors", required_argument, nullptr, 'c'},
                                 {"dither", required_argument, nullptr, 'd'},
                                 {"palette", required_argument, nullptr, 'p'},
                                 {"resize", required_argument, nullptr, 'r'},
                                 {"bits", required_argument, nullptr, 'b'},
                                 {"count", no_argument, nullptr, kCount},
                                 {"stats", no_argument, nullptr, kStats},
                                 {"quiet", no_argument, nullptr, 'q'},
                                 {"demo", no_argument, nullptr, kDemo},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {nullptr, 0, nullptr, 0}};
  Options options;
  bool help = false, version = false;
  opterr = 0;
  int opt;
  while ((opt = getopt_long(argc, argv, ":o:c:d:p:r:b:qhV", kLong, nullptr)) != -1) {
    int64_t value = 0;
    switch (opt) {
      case 'o':
        options.output = optarg;
        break;
      case 'c':
        if (!ParseInt(optarg, 1, 256, &value)) {
          return UsageError(std::string("--colors: '") + optarg +
                            "' is not a number from 1 to 256");
        }
        options.colors = static_cast<int32_t>(value);
        break;
      case 'd':
        if (std::strcmp(optarg, "fs") == 0) {
          options.dither = Dither::kFloydSteinberg;
        } else if (std::strcmp(optarg, "ordered") == 0) {
          options.dither = Dither::kOrdered;
        } else if (std::strcmp(optarg, "none") == 0) {
          options.dither = Dither::kNone;
        } else {
          return UsageError(std::string("--dither: '") + optarg + "' is not fs, ordered or none");
        }
        break;
      case 'p':
        options.paletteFile = optarg;
        break;
      case 'r':
        if (!ParseResize(optarg, &options.resizeWidth, &options.resizeHeight)) {
          return UsageError(std::string("--resize: '") + optarg +
                            "' is not WxH with W x H at most 2147483647 pixels");
        }
        break;
      case 'b':
        if (!ParseInt(optarg, 1, 8, &value) || (value != 1 && value != 4 && value != 8)) {
          return UsageError(std::string("--bits: '") + optarg + "' is not 1, 4 or 8");
        }
        options.bits = static_cast<int32_t>(value);
        break;
      case kCount:
        options.count = true;
        break;
      case kStats:
        options.stats = true;
        break;
      case 'q':
        options.quiet = true;
        break;
      case kDemo:
        options.demo = true;
        break;
      case 'h':
        help = true;
        break;
      case 'V':
        version = true;
        break;
      case ':':
        return UsageError(std::string("option ") + argv[optind - 1] + " needs a value");
      default:
        return UsageError(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  if (help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (version) {
    std::printf("mqxreduce %s (mqxReduce library interface %d)\n", MQX_TOOL_VERSION,
                static_cast<int>(mqxVersion()));
    return kExitOk;
  }
  const int positional = argc - optind;
  if (mqxVersion() != MQX_VERSION) {
    return Error(kExitSoftware, "",
                 "the mqxReduce library found has interface " + std::to_string(mqxVersion()) +
                     ", not " + std::to_string(MQX_VERSION));
  }
  if (options.demo) {
    if (positional > 1) return UsageError("--demo takes at most one directory");
    if (!options.output.empty() || options.count) {
      return UsageError("--demo takes no INPUT, -o or --count");
    }
    if (positional == 1) options.demoDir = argv[optind];
    return Run(options);
  }
  if (positional == 0) return UsageError("no INPUT given");
  if (positional > 1)
    return UsageError(std::string("more than one INPUT given: ") + argv[optind + 1]);
  options.input = argv[optind];
  if (options.count) {
    if (!options.output.empty()) return UsageError("--count writes no output; drop -o");
    return Run(options);
  }
  if (options.output.empty()) return UsageError("no output given (-o OUTPUT)");
  const std::string ext = Extension(options.output);
  if (ext != "png" && ext != "bmp") {
    return UsageError("-o " + options.output + ": the output must end in .png or .bmp");
  }
  if (options.bits != 0 && ext != "bmp") return UsageError("--bits applies to .bmp output only");
  if (!options.paletteFile.empty() && options.colors != 0) {
    return UsageError("--colors and --palette exclude each other");
  }
  if (options.bits != 0 && options.colors > (1 << options.bits)) {
    return UsageError("--colors " + std::to_string(options.colors) + " does not fit --bits " +
                      std::to_string(options.bits));
  }
  return Run(options);
}

}  // namespace
}  // namespace mqxtool

int main(int argc, char** argv) {
  try {
    return mqxtool::ParseAndRun(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "mqxreduce: out of memory\n");
    return mqxtool::kExitOsErr;
  }
}
