// The host's PNG decoders side by side on the files given: libpng alone and
// the fast decoder, whole, then the fast decoder's stages one by one, in
// nanoseconds per pixel (best of the runs). Each file is first decoded both
// ways and the results compared; a file they disagree on is reported and
// not timed.
//
//   mqx_bench_png [--runs N] FILE.png...
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/image_io.h"
#include "imageio/png_chunks.h"
#include "imageio/png_fast.h"
#include "imageio/png_rows.h"

namespace {

// Times two PNG decoders on each file, first as a whole and then stage by stage. Measure decodes
// the file both ways, compares the images and stops unless they agree. After that every stage
// works on what the one before left behind: chunk spans are joined into one stream, inflated into
// raw, unfiltered into undone and expanded into pixels, so the stages cannot be reordered. Best
// supplies the timings in seconds, and main turns them into nanoseconds per pixel and sets the
// exit code.
double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A file that cannot be opened gives the same empty vector as an empty file.
std::vector<uint8_t> ReadFile(const char* path) {
  std::vector<uint8_t> bytes;
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return bytes;
  uint8_t block[1 << 16];
  for (size_t got; (got = std::fread(block, 1, sizeof block, in)) > 0;) {
    bytes.insert(bytes.end(), block, block + got);
  }
  std::fclose(in);
  return bytes;
}

bool SameImage(const mqxio::Image& a, const mqxio::Image& b) {
  // The sizes are compared first because this form of std::equal reads as many pixels from b as a
  // holds.
  return a.width == b.width && a.height == b.height && a.pixels.size() == b.pixels.size() &&
         std::equal(a.pixels.begin(), a.pixels.end(), b.pixels.begin());
}

// Best time of runs calls of f.
template <typename F>
double Best(int runs, F f) {
  // Starts above any real time, so the first run replaces it. The minimum is kept because
  // interruptions only add time; runs must be at least 1, which main ensures.
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const double start = Seconds();
    f();
    best = std::min(best, Seconds() - start);
  }
  return best;
}

// Times in seconds, plus the number of rows using each PNG filter type 0 to 4.
struct Stages {
  double libpng = 0, fast = 0, read = 0, chunks = 0, inflate = 0, zlib = 0, unfilter = 0,
         unfilterScalar = 0, expand = 0;
  int filters[5] = {0};
};

// A skipped file leaves the exit code alone; a mismatch makes it 1.
enum class Outcome { kTimed, kSkipped, kMismatch };

// Width and height are set only once both decoders agree, so the caller may use them only with
// kTimed.
Outcome Measure(const char* path, int runs, Stages* t, int32_t* width, int32_t* height) {
  const std::vector<uint8_t> file = ReadFile(path);
  mqxio::Image viaLibpng, viaFast;
  std::FILE* in = fmemopen(const_cast<uint8_t*>(file.data()), file.size(), "rb");
  const bool libpngOk = in && mqxio::ReadPngWithLibpng(in, int64_t(file.size()), mqxio::kMaxPixels,
                                                       mqxio::RowProgress(), &viaLibpng)
                                  .ok();
  if (in) std::fclose(in);
  // The fast decoder gets a writable buffer, so it works on a copy and the original bytes stay
  // intact for the chunk stages.
  std::vector<uint8_t> copy = file;
  const bool fastOk = mqxio::DecodePngFast(copy.data(), copy.size(), mqxio::kMaxPixels,
                                           mqxio::RowProgress(), &viaFast);
  if (!libpngOk || !fastOk) {
    std::printf("%s: %s\n", path, !libpngOk ? "libpng fails on it" : "left to libpng");
    return Outcome::kSkipped;
  }
  if (!SameImage(viaLibpng, viaFast)) {
    std::printf("%s: MISMATCH between the decoders\n", path);
    return Outcome::kMismatch;
  }
  *width = viaFast.width;
  *height = viaFast.height;

  // Both whole-decoder timings start from the path, so opening and reading the file is included,
  // and each run fills a new image.
  t->fast = Best(runs, [&] {
    mqxio::Image image;
    mqxio::ReadImageFile(path, &image);
  });
  t->libpng = Best(runs, [&] {
    mqxio::Image image;
    std::FILE* stream = std::fopen(path, "rb");
    mqxio::ReadPngWithLibpng(stream, int64_t(file.size()), mqxio::kMaxPixels, mqxio::RowProgress(),
                             &image);
    std::fclose(stream);
  });
  t->read = Best(runs, [&] { ReadFile(path); });

  // Declared outside the timed function because the later stages need the spans, depth, color type
  // and format found here.
  mqxio::PngChunks chunks;
  mqxio::PngChunkReading reading;
  t->chunks = Best(runs, [&] {
    mqxio::ImageMetadata metadata;
    mqxio::WalkPngChunks(file.data(), file.size(), &chunks);
    mqxio::ReadPngChunks(chunks.stream.data(), chunks.stream.size(), &reading, &metadata);
  });
  // PNG may split its compressed stream between IDAT chunks at any byte, while both inflate calls
  // take one contiguous buffer. The joining is not timed.
  std::vector<uint8_t> joined;
  for (const mqxio::PngChunks::Span& span : chunks.idat) {
    joined.insert(joined.end(), file.begin() + long(span.offset),
                  file.begin() + long(span.offset + span.length));
  }
  // Color type 2 is RGB, 4 gray with alpha and 6 RGBA; gray (0) and palette (3) have one channel.
  const int channels = reading.colorType == 2   ? 3
                       : reading.colorType == 4 ? 2
                       : reading.colorType == 6 ? 4
                                                : 1;
  // Rows are packed bits rounded up to whole bytes: 10 pixels of 1-bit gray take (10 + 7) / 8 = 2.
  // The stride adds the filter byte that leads each row.
  const size_t rowBytes = (size_t(*width) * size_t(reading.depth) * size_t(channels) + 7) / 8;
  const size_t stride = rowBytes + 1;
  std::vector<uint8_t> raw(stride * size_t(*height));
  // Allocated once outside the timing, whereas zlib's uncompress sets up its own state in every
  // run.
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  t->inflate = Best(runs, [&] {
    libdeflate_zlib_decompress(inflater, joined.data(), joined.size(), raw.data(), raw.size(),
                               nullptr);
  });
  libdeflate_free_decompressor(inflater);
  t->zlib = Best(runs, [&] {
    // Reset for each run, because uncompress takes the buffer size here and overwrites it with the
    // length produced.
    uLongf length = raw.size();
    uncompress(raw.data(), &length, joined.data(), joined.size());
  });

  // Distance in bytes to the matching byte of the pixel on the left, at least 1: 1-bit gray gives
  // 1, 16-bit RGBA gives 8.
  const int bpp = (reading.depth * channels + 7) / 8;
  // Zero-filled because PNG treats the row above the first one as all zeros.
  std::vector<uint8_t> rows(2 * (rowBytes + 16), 0);
  std::vector<uint8_t> undone(raw.size() + 32);
  // As the decoder does it: two rows at a time, the plain form one by one.
  auto unfilter = [&](bool scalar) {
    const uint8_t* prior = rows.data();
    for (int32_t y = 0; y < *height; ++y) {
      const uint8_t* filtered = raw.data() + size_t(y) * stride;
      // Output rows are packed without the filter byte, so they advance by rowBytes while the
      // input advances by stride.
      uint8_t* out = undone.data() + size_t(y) * rowBytes;
      if (scalar) {
        mqxio::UnfilterRowScalar(filtered[0], filtered + 1, prior, out, rowBytes, bpp);
      } else if (y + 1 < *height) {
        mqxio::UnfilterTwoRows(filtered, prior, out, out + rowBytes, rowBytes, bpp);
        // The second row of the pair is the prior of the next pair. The extra step of y accounts
        // for that row, and continue skips the assignment below, which would name the first row
        // instead. A height of 5 runs as rows 0-1, 2-3 and then 4 alone.
        prior = out + rowBytes;
        ++y;
        continue;
      } else {
        mqxio::UnfilterRow(filtered[0], filtered + 1, prior, out, rowBytes, bpp);
      }
      prior = out;
    }
  };
  t->unfilter = Best(runs, [&] { unfilter(false); });
  t->unfilterScalar = Best(runs, [&] { unfilter(true); });
  // Unfiltering writes to undone, so raw still holds the filter bytes. The check keeps the index
  // inside the five counters.
  for (int32_t y = 0; y < *height; ++y) {
    const uint8_t filter = raw[size_t(y) * stride];
    if (filter < 5) ++t->filters[filter];
  }
  std::vector<uint32_t> pixels(size_t(*width) * size_t(*height));
  // Reads the rows left in undone by the last unfilter run.
  t->expand = Best(runs, [&] {
    for (int32_t y = 0; y < *height; ++y) {
      mqxio::ExpandRow(reading.format, undone.data() + size_t(y) * rowBytes, *width,
                       pixels.data() + size_t(y) * size_t(*width));
    }
  });
  return Outcome::kTimed;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    // A trailing --runs without a number falls through and is taken as a file name.
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      // Text that is not a number parses as 0 and is raised to one run.
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: mqx_bench_png [--runs N] FILE.png...\n");
    return 2;
  }
  std::printf(
      "ns per pixel, best of %d; whole: libpng alone, the fast decoder (from the file);\n"
      "stages of the fast decoder: read the file, walk and read the chunks, inflate "
      "(libdeflate; zlib beside it), unfilter (SIMD; plain beside it), expand to pixels\n\n",
      runs);
  std::printf("%-28s %6s | %7s %7s %6s | %6s %6s %7s %6s %7s %7s %6s | filters 0-4\n", "file",
              "Mpx", "libpng", "fast", "ratio", "read", "chunks", "inflate", "zlib", "unfilt",
              "plain", "expand");
  int status = 0;
  for (const char* path : files) {
    Stages t;
    int32_t w = 0, h = 0;
    const Outcome outcome = Measure(path, runs, &t, &w, &h);
    // The remaining files are still measured after a mismatch.
    if (outcome == Outcome::kMismatch) status = 1;
    if (outcome != Outcome::kTimed) continue;
    const double px = double(w) * double(h);
    // For example, 0.01 s over 2 million pixels is 5 ns per pixel.
    auto ns = [&](double s) { return s * 1e9 / px; };
    std::string name = path;
    // Without a slash the search returns npos, and npos + 1 wraps to 0, which keeps the whole
    // name.
    name = name.substr(name.find_last_of('/') + 1);
    // The ratio is libpng's time over the fast decoder's, so above 1 the fast decoder wins.
    std::printf(
        "%-28s %6.2f | %7.2f %7.2f %5.2fx | %6.2f %6.2f %7.2f %6.2f %7.2f %7.2f %6.2f | %d %d %d "
        "%d %d\n",
        name.c_str(), px / 1e6, ns(t.libpng), ns(t.fast), t.libpng / t.fast, ns(t.read),
        ns(t.chunks), ns(t.inflate), ns(t.zlib), ns(t.unfilter), ns(t.unfilterScalar), ns(t.expand),
        t.filters[0], t.filters[1], t.filters[2], t.filters[3], t.filters[4]);
  }
  return status;
}
