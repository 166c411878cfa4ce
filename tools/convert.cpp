// Decode, orient, resize, reduce and write each input, in the order of the
// library's exports, on a pool of workers; every failure is reported here
// with the file it concerns.
#include "convert.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "demo_image.h"
#include "exit_codes.h"
#include "imageio/atomic_output.h"
#include "imageio/image_io.h"
#include "imageio/orientation.h"
#include "mqxReduce.h"
#include "output_file.h"
#include "reduce/palette_file.h"
#include "reduce/progress.h"
#include "reduce/reduce_image.h"
#include "reduce/resize.h"

namespace mqxtool {
namespace {

// Reads the steady clock, whose starting point is arbitrary, so only the difference of two calls
// means anything. Changes to the wall clock while a file is converted do not disturb the timings.
double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A decode's pixel progress, drawn as the "decode" phase of a file.
struct PhaseReport {
  Progress* progress;
  const char* label;
  bool started = false;
  // The phase starts lazily, on the first report, because the total is known only then. A decode
  // that never reports therefore never starts the phase.
  static void Report(void* context, int64_t done, int64_t total) {
    auto* self = static_cast<PhaseReport*>(context);
    if (!self->started) self->progress->Start(self->label, total);
    self->started = true;
    self->progress->Update(done);
  }
  // The callback holds a plain pointer to this object, so the PhaseReport must stay alive and in
  // place until the decode that uses the callback has returned.
  mqxio::RowProgress Callback() {
    mqxio::RowProgress callback;
    callback.report = Report;
    callback.context = this;
    return callback;
  }
};

// An input as decoded, turned upright and resized.
struct Decoded {
  mqxio::Image image;
  int32_t storedWidth = 0, storedHeight = 0;  // before --resize
  bool resized = false;
  ResizeFilter filter = ResizeFilter::kAuto;  // the one --resize used
  // In seconds. resizeSeconds stays 0 without --resize, and the statistics then leave the phase
  // out.
  double decodeSeconds = 0, resizeSeconds = 0;
};

// The size --resize asks for, from the image's own.
void ResizeTarget(const ResizeRequest& request, int64_t width, int64_t height, int64_t* w,
                  int64_t* h) {
  // A percentage wins over explicit sizes and scales both sides separately, rounding halves up and
  // keeping at least one pixel: a width of 101 at 50 percent gives 50.5, so 51.
  if (request.percent > 0) {
    *w = std::max<int64_t>(1, std::llround(static_cast<double>(width) * request.percent / 100));
    *h = std::max<int64_t>(1, std::llround(static_cast<double>(height) * request.percent / 100));
    return;
  }
  *w = request.width;
  *h = request.height;
  // A side left at 0 follows from the other by the image's proportions. Adding half the divisor
  // before the integer division rounds to nearest: for a 1000x665 image and a width of 300, the
  // height is (300 * 665 + 500) / 1000 = 200. The products are formed in 64 bits.
  if (*w == 0) *w = std::max<int64_t>(1, (*h * width + height / 2) / height);
  if (*h == 0) *h = std::max<int64_t>(1, (*w * height + width / 2) / width);
}

// Replaces decoded->image by its resized copy, or leaves it alone when --resize was not given.
// Decode calls this last, so both conversion and counting work on the resized pixels.
int Resize(const Options& options, const std::string& input, Decoded* decoded) {
  mqxio::Image* image = &decoded->image;
  if (!options.resize.given) return kExitOk;
  const double start = Seconds();
  int64_t w = 0, h = 0;
  ResizeTarget(options.resize, image->width, image->height, &w, &h);
  // The result is built in a separate image because the resampler reads the old pixels while
  // writing the new ones. Until it has succeeded, the decoded image is unchanged.
  mqxio::Image resized;
  const mqxio::IoStatus status = mqxio::AllocatePixels(w, h, &resized);
  if (!status.ok()) {
    return Report(ExitCode(status.error, Side::kInput), input, "--resize: " + status.reason);
  }
  ResizeFilter filter = options.filter;
  // An automatic choice is made from the source pixels and settled here, so that the error texts
  // below and the statistics refer to the filter really used.
  if (filter == ResizeFilter::kAuto) {
    filter = ChooseResizeFilter(image->pixels.data(), image->width, image->height);
  }
  if (!ResizePixels(image->pixels.data(), image->width, image->height, resized.pixels.data(),
                    resized.width, resized.height, filter)) {
    // The exit code depends on the filter: a refusal by the nearest-neighbour path counts as an
    // internal error, while a failure of the other filters counts as a shortage of system
    // resources.
    return Report(filter == ResizeFilter::kNearest ? kExitSoftware : kExitOsErr, input,
                  filter == ResizeFilter::kNearest
                      ? "--resize: mqxStretch refused the sizes"
                      : "--resize: the resampler failed (out of memory, or a row too long)");
  }
  decoded->filter = filter;
  // The picture keeps its physical size: the density scales with the pixels.
  mqxio::ImageMetadata& meta = image->metadata;
  if (meta.hasPhysical) {
    // Each axis has its own factor, since rounding or an explicit size can change the proportions.
    // At half the width, 2835 pixels per unit become 1417.5, stored as 1418.
    const double sx = static_cast<double>(w) / image->width;
    const double sy = static_cast<double>(h) / image->height;
    meta.pixelsPerUnitX = static_cast<uint32_t>(std::lround(meta.pixelsPerUnitX * sx));
    meta.pixelsPerUnitY = static_cast<uint32_t>(std::lround(meta.pixelsPerUnitY * sy));
    // A strong reduction can round a density down to 0, which describes no physical size, so the
    // density is then dropped altogether.
    meta.hasPhysical = meta.pixelsPerUnitX > 0 && meta.pixelsPerUnitY > 0;
  }
  // The metadata must move into the new image before the assignment below overwrites the old one;
  // otherwise it would be lost with the old pixels.
  resized.metadata = std::move(meta);
  *image = std::move(resized);
  decoded->resized = true;
  decoded->resizeSeconds = Seconds() - start;
  return kExitOk;
}

// Reads one input, turns it upright and hands it to Resize. Failures are reported here and only
// the exit code is returned, so callers just pass a code other than kExitOk on.
int Decode(const Options& options, const std::string& input, Progress* progress, Decoded* decoded) {
  const double start = Seconds();
  PhaseReport report{progress, "decode"};
  mqxio::IoStatus status = mqxio::ReadImageFile(input, &decoded->image, options.maxPixels,
                                                report.Callback(), options.allowTruncated);
  // Orientation comes before resizing, so the width and height given to --resize apply to the
  // upright picture.
  if (status.ok()) status = mqxio::ApplyOrientation(&decoded->image);
  // Runs on success and failure alike, so the progress phase is closed before an error or a
  // warning is printed.
  progress->Finish();
  if (!status.ok()) return Report(ExitCode(status.error, Side::kInput), input, status.reason);
  for (const std::string& warning : decoded->image.metadata.warnings) Warn(input, warning);
  decoded->image.metadata.warnings.clear();
  // Taken after ApplyOrientation, so these are the upright dimensions: they can be swapped against
  // those in the file when the picture was turned by a quarter.
  decoded->storedWidth = decoded->image.width;
  decoded->storedHeight = decoded->image.height;
  decoded->decodeSeconds = Seconds() - start;
  return Resize(options, input, decoded);
}

// The first lines of --stats: which file, and which size the figures are of.
std::string SizeLines(const Options& options, const std::string& input, const Decoded& decoded) {
  // The fixed buffer receives only numbers and short names. The input path, which can have any
  // length, is appended to the string directly.
  char text[256];
  std::string lines;
  if (options.inputs.size() > 1) lines += "file:       " + input + "\n";
  std::snprintf(text, sizeof text, "input:      %dx%d\n", decoded.storedWidth,
                decoded.storedHeight);
  lines += text;
  if (decoded.resized) {
    // Indexed by the numeric value of ResizeFilter, so the order here must follow the enumeration.
    // A new filter needs its name added at the matching place.
    static const char* const kFilterNames[] = {"auto",     "nearest", "box",
                                               "triangle", "cubic",   "lanczos"};
    std::snprintf(text, sizeof text, "resized:    %dx%d, %s (the figures below are of this size)\n",
                  decoded.image.width, decoded.image.height,
                  kFilterNames[static_cast<int>(decoded.filter)]);
    lines += text;
  }
  return lines;
}

std::string Milliseconds(const char* phase, double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %.1f ms", phase, seconds * 1e3);
  return text;
}

// Builds the whole --stats block as one string, so that RunFiles can hold it back and print it in
// input order without mixing the figures of different files.
std::string StatsText(const Options& options, const std::string& input, const Decoded& decoded,
                      const ReduceResult& result, bool givenPalette, double encodeSeconds,
                      const std::string& written) {
  char text[256];
  std::string lines = SizeLines(options, input, decoded);
  lines += "output:     " + written + "\n";
  std::snprintf(text, sizeof text, "colors in:  %d\npalette:    %zu\n", result.distinctColors,
                result.palette.size());
  lines += text;
  // The cases are tested in order and the first match wins: a refined palette is described as such
  // even if a threshold is also set, and "none" remains only when nothing else applies.
  if (result.refined) {
    lines += "refined:    variance split and k-means (mqxMakePalette)\n";
  } else if (result.squaredThreshold >= 0) {
    std::snprintf(text, sizeof text, "threshold:  %.6f (squared distance %d)\n", result.threshold,
                  result.squaredThreshold);
    lines += text;
  } else if (givenPalette) {
    lines += "given:      --palette " + options.paletteFile + "\n";
  } else {
    lines += "threshold:  none (exact palette)\n";
  }
  // A negative error marks a figure that was not determined, and the line is then left out.
  if (result.qualityMse >= 0) {
    std::snprintf(text, sizeof text, "quality:    %d (MSE %.3f at the nearest entries)\n",
                  MseToQuality(result.qualityMse), result.qualityMse);
    lines += text;
  }
  if (result.psnrInfinite) {
    lines += "PSNR:       inf dB\n";
  } else {
    std::snprintf(text, sizeof text, "PSNR:       %.2f dB\n", result.psnr);
    lines += text;
  }
  lines += "times:      " + Milliseconds("decode", decoded.decodeSeconds);
  if (decoded.resized) lines += ", " + Milliseconds("resize", decoded.resizeSeconds);
  lines += ", " + Milliseconds("census", result.censusSeconds) + ", " +
           Milliseconds("palette", result.paletteSeconds) + ", " +
           Milliseconds("remap", result.remapSeconds) + ", " +
           Milliseconds("encode", encodeSeconds) + "\n";
  return lines;
}

// Compares device and inode instead of the names, so different spellings, symbolic links and hard
// links to one file are recognized. An output that does not exist yet makes stat fail and counts
// as different.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat x, y;
  if (a == "-" || b == "-" || stat(a.c_str(), &x) != 0 || stat(b.c_str(), &y) != 0) return false;
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// A note said once per run, naming the first input it applies to.
void WarnOnce(const std::string& input, const std::string& reason) {
  // Shared by all workers. The exchange sets the flag and returns its old value in one step, so
  // exactly one thread sees false and reports, even if several arrive together. Which input is
  // named depends on who comes first.
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) Report(kExitOk, input, reason);
}

// A file's size in bytes, or -1 (standard input or output, a pipe).
int64_t FileBytes(const std::string& path) {
  struct stat info;
  if (path == "-" || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<int64_t>(info.st_size);
}

// Uses decimal units and changes to the next one late, to keep more digits: 9999 prints as "9999
// B" and 10000 as "10.0 kB". An unknown size, given as -1, prints as a question mark.
std::string Bytes(int64_t bytes) {
  if (bytes < 0) return "?";
  char text[32];
  if (bytes < 10000) {
    std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
  } else if (bytes < 10000000) {
    std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  }
  return text;
}

// The output as --stats and -v name it: its path and size.
std::string Written(const std::string& output) {
  const int64_t bytes = FileBytes(output);
  const std::string name = output == "-" ? "standard output" : output;
  return bytes < 0 ? name : name + " (" + std::to_string(bytes) + " bytes)";
}

// Uses lstat, so a symbolic link counts as existing even when its target is missing.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Takes one input through all steps and returns its exit code. The cheap checks of names and
// options come first, then the claim on the output, and only then the costly decode. The texts are
// returned through stats and verbose, because the caller decides when to print them.
int ConvertOne(const Options& options, const std::vector<uint32_t>& given, const std::string& input,
               Progress* progress, std::string* stats, std::string* verbose) {
  const double start = Seconds();
  const std::string output = OutputPathFor(options, input);
  // This test precedes the general one for existing files, because it also covers an output named
  // explicitly, which may otherwise replace what is there.
  if (!options.force && SameFile(input, output)) {
    return Report(kExitCantCreat, output, "is the input file itself (--force replaces it)");
  }
  // A name the tool made up (--ext, -d) does not replace what is there.
  const bool named = options.output.empty();
  if (named && !options.force && Exists(output)) {
    return Report(kExitExists, output, "exists; not replacing it (--force replaces it)");
  }
  const Format format = OutputFormatFor(options, output);
  const bool bmp = format == Format::kBmp;
  // With --bits 4 the limit is 1 << 4 = 16 colors, so a palette file with 17 is refused before any
  // pixel is read.
  if (bmp && options.bits != 0 && given.size() > (size_t{1} << options.bits)) {
    return UsageError("the palette " + options.paletteFile + " has " +
                      std::to_string(given.size()) + " colors, more than --bits " +
                      std::to_string(options.bits) + " holds");
  }

  // Claim the output first, so that an unwritable target fails before the work.
  OutputFile out(output, format);
  const mqxio::IoStatus claimed = out.Claim();
  if (!claimed.ok()) return Report(ExitCode(claimed.error, Side::kOutput), output, claimed.reason);

  Decoded decoded;
  const int read = Decode(options, input, progress, &decoded);
  if (read != kExitOk) return read;

  ReduceRequest request;
  // An explicit color count wins, then the number of entries the bit depth can hold, then 256.
  // With only --bits 4 given, 16 colors are requested.
  request.colors = options.colors != 0 ? options.colors
                   : options.bits != 0 ? (1 << options.bits)
                                       : 256;
  request.dither = options.dither;
  request.paletteMode = options.paletteMode;
  request.given = given;
  request.keepTransparency = !bmp;
  // GIF has one transparent entry and no partial alpha: the binary rule.
  request.alphaThreshold = options.alphaThreshold >= 0 ? options.alphaThreshold
                           : format == Format::kGif    ? 128
                                                       : -1;
  // The extra measurements are requested only when --stats will print them.
  request.measure = options.stats;
  request.posterizeBits = options.posterizeBits;
  request.qualityGiven = options.qualityGiven;
  request.quality = options.quality;
  request.ditherStrength = options.ditherStrength;
  request.threads = std::max(1, options.threads);
  ReduceResult result;
  const ReduceStatus status = ReduceImage(&decoded.image, request, progress, &result);
  if (!status.ok()) {
    // Reduction can fail because of the options themselves; that is a usage error and does not
    // name the input.
    if (status.kind == ReduceStatus::kUsage) return UsageError(status.message);
    return Report(ExitCode(status), input, status.message);
  }

  if (bmp && result.partialAlpha)
    WarnOnce(input, "BMP keeps no alpha: partly transparent pixels are written opaque");
  int32_t bits = options.bits;
  const size_t entries = result.palette.size();
  // Without --bits, the smallest of the depths 1, 4 and 8 that holds the finished palette is
  // taken: 2 entries need 1 bit, 3 to 16 need 4, and 17 or more need 8. The decision uses the
  // actual palette, which can be smaller than the requested count.
  if (bits == 0) bits = entries <= 2 ? 1 : entries <= 16 ? 4 : 8;
  const double encodeStart = Seconds();
  const mqxio::ImageMetadata* metadata = options.strip ? nullptr : &decoded.image.metadata;
  mqxio::PngCompression compression = options.compression;
  // A palette file's order is kept: its numbers may be what the user wants.
  compression.keepPaletteOrder = !given.empty();
  if (options.skipIfLarger && decoded.image.fileBytes >= 0) out.LimitSize(decoded.image.fileBytes);
  const int code = out.Write(result, bits, metadata, compression, progress);
  if (code != kExitOk) return code;
  // Both texts look up the size of the output on disk, so they can be made only after Write has
  // returned successfully.
  if (options.stats) {
    *stats = StatsText(options, input, decoded, result, !given.empty(), Seconds() - encodeStart,
                       Written(output));
  }
  if (options.verbose) {
    char text[160];
    std::snprintf(
        text, sizeof text, ": %dx%d%s, %s -> %s, %zu colors, %.2f s", decoded.storedWidth,
        decoded.storedHeight,
        decoded.resized
            ? (" -> " + std::to_string(result.width) + "x" + std::to_string(result.height)).c_str()
            : "",
        Bytes(FileBytes(input)).c_str(), Bytes(FileBytes(output)).c_str(), entries,
        Seconds() - start);
    *verbose = (input == "-" ? "standard input" : input) + " -> " +
               (output == "-" ? "standard output" : output) + text;
  }
  return kExitOk;
}

// The --count counterpart of ConvertOne: it decodes, and resizes if asked, but writes no image.
// The plain form prints the bare number, prefixed with the input's name only when there are
// several inputs.
int CountOne(const Options& options, const std::string& input, Progress* progress,
             std::string* text) {
  Decoded decoded;
  const int read = Decode(options, input, progress, &decoded);
  if (read != kExitOk) return read;
  const double start = Seconds();
  const int32_t n =
      mqxCountRGB(decoded.image.pixels.data(), static_cast<int32_t>(decoded.image.pixels.size()));
  // A result below 1 is the library's sign of failure, not a count.
  if (n < 1) return Report(kExitOsErr, input, "mqxCountRGB failed: not enough memory");
  const double census = Seconds() - start;
  if (options.stats) {
    *text = SizeLines(options, input, decoded) + "colors in:  " + std::to_string(n) + "\n" +
            "times:      " + Milliseconds("decode", decoded.decodeSeconds) +
            (decoded.resized ? ", " + Milliseconds("resize", decoded.resizeSeconds) : "") + ", " +
            Milliseconds("census", census) + "\n";
  } else {
    *text = (options.inputs.size() > 1 ? input + ": " : "") + std::to_string(n) + "\n";
  }
  return kExitOk;
}

// Statistics go to stdout, or to stderr when the image itself goes to stdout.
void Emit(const std::string& text, bool toStderr, ProgressLine* line) {
  if (!toStderr) {
    // The progress line may share the terminal with stdout. It is cleared first and the text
    // flushed at once, so that a later redraw cannot land in the middle of buffered output.
    line->Clear();
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    return;
  }
  // Prints line by line through the progress line. A final newline ends the loop without an extra
  // empty line: "a\nb\n" gives two calls. Text without one is printed up to its end.
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    line->Print(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
}

// Makes dir and its missing parents, as mkdir -p does; on failure *failed
// is the folder that could not be made.
mqxio::IoStatus MakeDirectories(const std::string& dir, std::string* failed) {
  *failed = dir;
  struct stat info;
  if (stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return mqxio::IoStatus();
    return mqxio::Failure(mqxio::IoError::kOpen, "exists and is not a directory");
  }
  const size_t last = dir.find_last_not_of('/');
  // Trailing slashes are skipped before looking for the parent: for "a/b/" the last name ends at
  // b, so the parent is "a". A single relative name, the root and an empty string have no parent
  // to make.
  const size_t slash = last == std::string::npos ? last : dir.find_last_of('/', last);
  if (slash != std::string::npos && slash > 0) {
    const mqxio::IoStatus parent = MakeDirectories(dir.substr(0, slash), failed);
    // Leaves *failed as the inner call set it, so the message names the topmost folder that could
    // not be made instead of the whole path.
    if (!parent.ok()) return parent;
    *failed = dir;
  }
  // EEXIST is accepted because the folder can appear between the stat above and this call, for
  // example when another process makes the same tree.
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    return mqxio::Failure(mqxio::IoError::kOpen, std::strerror(errno));
  }
  return mqxio::IoStatus();
}

// The folders of every output, made before any work so that a folder that
// cannot be made fails once.
int MakeOutputDirectories(const Options& options) {
  if (options.outputDir.empty()) return kExitOk;
  std::vector<std::string> dirs{options.outputDir};
  if (options.keepTree) {
    for (const std::string& input : options.inputs) {
      const std::string output = OutputPathFor(options, input);
      dirs.push_back(output.substr(0, output.find_last_of('/')));
    }
    // std::unique removes only neighbouring duplicates, so the list is sorted first. Many inputs
    // from one folder then cost a single attempt.
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  }
  for (const std::string& dir : dirs) {
    std::string failed;
    const mqxio::IoStatus status = MakeDirectories(dir, &failed);
    if (!status.ok()) return Report(kExitCantCreat, failed, status.reason);
  }
  return kExitOk;
}

// The cores this process may run on (its affinity, as nproc counts them),
// at least 1.
size_t AvailableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<size_t>(CPU_COUNT(&set));
  }
  // The fallback when the affinity cannot be read. hardware_concurrency may return 0 for an
  // unknown number, hence the lower bound.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

// Prepares what all files share, the output folders and the palette, then lets the workers draw
// inputs from a common counter. A failing file does not stop the others. Counting writes no image
// and uses no palette, so it skips both preparations.
int RunFiles(const Options& options) {
  if (!options.count) {
    const int made = MakeOutputDirectories(options);
    if (made != kExitOk) return made;
  }
  std::vector<uint32_t> given;
  if (!options.paletteFile.empty() && !options.count) {
    const mqxio::IoStatus status = ReadPaletteFile(options.paletteFile, &given);
    if (!status.ok()) {
      return Report(ExitCode(status.error, Side::kInput), options.paletteFile, status.reason);
    }
  }
  const size_t files = options.inputs.size();
  const size_t cores = AvailableCores();
  size_t workers = options.jobs > 0 ? static_cast<size_t>(options.jobs) : cores;
  workers = std::min(workers, files);
  // Each image's threads: the cores shared out among the images at once.
  Options shared = options;
  // On 8 cores with 3 images at once, each image gets 8 / 3 = 2 threads, which keeps the total
  // within the cores. A --threads value can lower this share but not raise it.
  const size_t share = std::max<size_t>(1, cores / std::max<size_t>(1, workers));
  shared.threads = static_cast<int32_t>(
      options.threads > 0 ? std::min(static_cast<size_t>(options.threads), share) : share);
  ProgressLine line(!options.quiet && isatty(STDERR_FILENO), static_cast<int>(files));
  if (workers > 1) line.ShowBatch();
  const bool statsToStderr = options.output == "-";

  // Each worker writes only the element of the input it drew, and the codes are read after all
  // threads have joined, so this vector needs no lock.
  std::vector<int> codes(files, kExitOk);
  // What each file prints, in the order of the inputs: a file's text waits
  // until every file before it is done.
  std::vector<std::string> texts(files), verboseLines(files);
  std::vector<char> done(files, 0);
  size_t printed = 0;
  std::mutex printing;
  std::atomic<size_t> next{0};
  auto work = [&]() {
    // fetch_add gives every index to exactly one worker. Fast workers simply take more files, and
    // a worker stops once its index reaches the end of the list.
    for (size_t i; (i = next.fetch_add(1)) < files;) {
      const std::string& input = options.inputs[i];
      std::string text, verbose;
      try {
        Progress progress(&line, static_cast<int>(i + 1), input);
        codes[i] = options.count ? CountOne(options, input, &progress, &text)
                                 : ConvertOne(shared, given, input, &progress, &text, &verbose);
      } catch (const std::bad_alloc&) {
        codes[i] = Report(kExitOsErr, input, "out of memory");
      }
      // Guards the waiting texts, the done flags and the printed counter together. Printing also
      // happens under the lock, so two workers cannot interleave their output.
      std::lock_guard<std::mutex> lock(printing);
      texts[i] = std::move(text);
      verboseLines[i] = std::move(verbose);
      done[i] = 1;
      // Prints the unbroken run of finished files. If the second input finishes before the first,
      // its text waits, and the worker that completes the first prints both. A failed file is
      // marked done as well, so it does not hold up those behind it.
      for (; printed < files && done[printed]; ++printed) {
        if (!verboseLines[printed].empty()) line.Print(verboseLines[printed]);
        if (!texts[printed].empty()) Emit(texts[printed], statsToStderr, &line);
        texts[printed] = std::string();
      }
    }
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread is itself a worker: with one worker no thread is
  // created at all.
  for (size_t w = 1; w < workers; ++w) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  // The first failure in the order of the inputs decides the exit code, whichever file failed
  // first in time.
  for (int code : codes) {
    if (code != kExitOk) return code;
  }
  return kExitOk;
}

// Writes the built-in picture as a truecolor PNG and then three 16-color versions that differ only
// in dithering. It stops at the first failure; files finished before that stay, and the path of
// each has already been printed.
int RunDemo(const Options& options) {
  const std::string& dir = options.demoDir;
  // An existing name is accepted here. Only the last folder of the path is made, unlike the output
  // folders of RunFiles.
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    return Report(kExitCantCreat, dir, std::strerror(errno));
  }
  const mqxio::Image demo = MakeDemoImage();
  ProgressLine line(!options.quiet && isatty(STDERR_FILENO), 1);
  Progress progress(&line, 1, "demo");
  {
    const std::string path = dir + "/demo-original.png";
    AtomicOutput out;
    mqxio::IoStatus status = out.Create(path);
    if (status.ok()) {
      std::FILE* stream = out.stream();
      // A null stream means that fdopen failed, and errno still holds the reason because nothing
      // runs in between.
      status = stream ? mqxio::WritePngTruecolor(stream, demo)
                      : mqxio::Failure(mqxio::IoError::kNoMemory, std::strerror(errno));
    }
    // Commit runs only after a complete write. On any failure the target keeps its previous
    // content, and the destructor of out removes the temporary file.
    if (status.ok()) status = out.Commit();
    if (!status.ok()) return Report(ExitCode(status.error, Side::kOutput), path, status.reason);
    std::printf("%s\n", path.c_str());
  }
  const struct {
    const char* name;
    Dither dither;
  } kRuns[] = {
      {"fs", Dither::kFloydSteinberg}, {"ordered", Dither::kOrdered}, {"none", Dither::kNone}};
  for (const auto& run : kRuns) {
    const std::string path = dir + "/demo-16-" + run.name + ".png";
    OutputFile out(path, Format::kPng);
    const mqxio::IoStatus claimed = out.Claim();
    if (!claimed.ok()) return Report(ExitCode(claimed.error, Side::kOutput), path, claimed.reason);
    mqxio::Image image = MakeDemoImage();  // each run consumes its copy
    ReduceRequest request;
    request.colors = 16;
    request.dither = run.dither;
    ReduceResult result;
    const ReduceStatus status = ReduceImage(&image, request, &progress, &result);
    if (!status.ok()) return Report(ExitCode(status), "demo", status.message);
    const int code = out.Write(result, 8, nullptr, options.compression, &progress);
    if (code != kExitOk) return code;
    std::printf("%s\n", path.c_str());
  }
  return kExitOk;
}

}  // namespace mqxtool
