// Decode, resize, reduce and write one image, in the order of the library's
// exports; every failure is reported here with the file it concerns.
#include "convert.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "atomic_output.h"
#include "demo_image.h"
#include "exit_codes.h"
#include "image_io.h"
#include "mqxReduce.h"
#include "output_file.h"
#include "palette_file.h"
#include "reduce_image.h"

namespace mqxtool {
namespace {

int Resize(const Options& options, mqxio::Image* image) {
  if (options.resizeWidth < 0) return kExitOk;
  int64_t w = options.resizeWidth, h = options.resizeHeight;
  if (w == 0) w = std::max<int64_t>(1, (h * image->width + image->height / 2) / image->height);
  if (h == 0) h = std::max<int64_t>(1, (w * image->height + image->width / 2) / image->width);
  mqxio::Image resized;
  const mqxio::IoStatus status = mqxio::AllocatePixels(w, h, &resized);
  if (!status.ok()) return Report(ExitCode(status.error, Side::kInput), "--resize", status.reason);
  if (!mqxStretch(image->pixels.data(), image->width, image->height, resized.pixels.data(),
                  resized.width, resized.height)) {
    return Report(kExitSoftware, "--resize", "mqxStretch refused the sizes");
  }
  *image = std::move(resized);
  return kExitOk;
}

int ReadInput(const Options& options, const std::string& input, mqxio::Image* image) {
  const mqxio::IoStatus read = mqxio::ReadImageFile(input, image);
  if (!read.ok()) return Report(ExitCode(read.error, Side::kInput), input, read.reason);
  return Resize(options, image);
}

void PrintStats(const ReduceResult& result, bool givenPalette) {
  std::printf("input:      %dx%d\n", result.width, result.height);
  std::printf("colors in:  %d\n", result.distinctColors);
  std::printf("palette:    %zu\n", result.palette.size());
  if (result.refined) {
    std::printf("refined:    %d rounds of k-means%s\n", result.refineRounds,
                result.refineConverged ? ", converged" : "");
  } else if (result.squaredThreshold >= 0) {
    std::printf("threshold:  %.6f (squared distance %d)\n", result.threshold,
                result.squaredThreshold);
  } else {
    std::printf("threshold:  none (%s)\n", givenPalette ? "palette file" : "exact palette");
  }
  if (result.psnrInfinite) {
    std::printf("PSNR:       inf dB\n");
  } else {
    std::printf("PSNR:       %.2f dB\n", result.psnr);
  }
}

}  // namespace

int ConvertFile(const Options& options, const std::string& input, const std::string& output,
                Progress* progress) {
  const bool bmp = Extension(output) == "bmp";
  std::vector<uint32_t> given;
  if (!options.paletteFile.empty()) {
    const mqxio::IoStatus status = ReadPaletteFile(options.paletteFile, &given);
    if (!status.ok()) {
      return Report(ExitCode(status.error, Side::kInput), options.paletteFile, status.reason);
    }
    if (bmp && options.bits != 0 && given.size() > (size_t{1} << options.bits)) {
      return UsageError("the palette " + options.paletteFile + " has " +
                        std::to_string(given.size()) + " colors, more than --bits " +
                        std::to_string(options.bits) + " holds");
    }
  }

  // Claim the output first, so that an unwritable target fails before the work.
  AtomicOutput out;
  const mqxio::IoStatus created = out.Create(output);
  if (!created.ok()) return Report(ExitCode(created.error, Side::kOutput), output, created.reason);

  mqxio::Image image;
  const int read = ReadInput(options, input, &image);
  if (read != kExitOk) return read;

  ReduceRequest request;
  request.colors = options.colors != 0 ? options.colors
                   : options.bits != 0 ? (1 << options.bits)
                                       : 256;
  request.dither = options.dither;
  request.paletteMode = options.paletteMode;
  request.given = given;
  request.keepTransparency = !bmp;
  request.measure = options.stats;
  ReduceResult result;
  const ReduceStatus status = ReduceImage(&image, request, progress, &result);
  if (!status.ok()) {
    if (status.kind == ReduceStatus::kUsage) return UsageError(status.message);
    return Report(ExitCode(status), input, status.message);
  }

  int32_t bits = options.bits;
  const size_t entries = result.palette.size();
  if (bits == 0) bits = entries <= 2 ? 1 : entries <= 16 ? 4 : 8;
  const int code = WriteResult(output, bmp, bits, result, &out);
  if (code != kExitOk) return code;
  if (options.stats) PrintStats(result, !given.empty());
  return kExitOk;
}

int CountFile(const Options& options, const std::string& input) {
  mqxio::Image image;
  const int read = ReadInput(options, input, &image);
  if (read != kExitOk) return read;
  const int32_t n = mqxCountRGB(image.pixels.data(), static_cast<int32_t>(image.pixels.size()));
  if (n < 1) return Report(kExitOsErr, input, "mqxCountRGB failed: not enough memory");
  std::printf("%d\n", n);
  return kExitOk;
}

int RunDemo(const Options& options) {
  const std::string& dir = options.demoDir;
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    return Report(kExitCantCreat, dir, std::strerror(errno));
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
    AtomicOutput out;
    const mqxio::IoStatus created = out.Create(path);
    if (!created.ok()) return Report(ExitCode(created.error, Side::kOutput), path, created.reason);
    mqxio::Image image = MakeDemoImage();  // each run consumes its copy
    ReduceRequest request;
    request.colors = 16;
    request.dither = run.dither;
    ReduceResult result;
    const ReduceStatus status = ReduceImage(&image, request, &progress, &result);
    if (!status.ok()) return Report(ExitCode(status), "demo", status.message);
    const int code = WriteResult(path, false, 8, result, &out);
    if (code != kExitOk) return code;
    std::printf("%s\n", path.c_str());
  }
  return kExitOk;
}

}  // namespace mqxtool
