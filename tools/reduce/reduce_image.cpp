// Census, palette choice, remapping and index rows for one image, driving the
// library's exports in resumable calls with progress between them.
#include "reduce_image.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "dither_strength.h"
#include "imageio/large_memory.h"
#include "imageio/poll_thread.h"
#include "mqxReduce.h"
#include "palette_index.h"
#include "posterize.h"
#include "quality.h"
#include "row_bands.h"

namespace mqxtool {

namespace {

// The pixels of one remapping call: the library's budget, or about 1/32 of
// the image while a bar is drawn, so that it moves (each call costs its
// caches' set-up, which only a bar is worth).
int64_t SlicePixels(const Progress& progress, int64_t total) {
  return progress.shown() ? std::max<int64_t>(1 << 16, total / 32) : MQX_PIXEL_BUDGET;
}

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ReduceStatus Fail(ReduceStatus::Kind kind, std::string message) {
  ReduceStatus status;
  status.kind = kind;
  status.message = std::move(message);
  return status;
}

ReduceStatus NoLibraryMemory(const char* what) {
  return Fail(ReduceStatus::kMemory, std::string(what) + " failed: not enough memory");
}

bool Opaque(uint32_t pixel) { return (pixel >> 24) != 0; }

// The smallest squared threshold d whose mqxReduceColor palette has at most
// budget colors, by bisection over d = 0..195075 with a probe (one whole
// clustering pass on fresh copies of the list: the export changes the
// weights even when it fails) at each midpoint. No probe is spent on what
// is known: at d = 0 the more than budget distinct colors stay apart, at the
// largest d everything is one cluster, and the palette of the answer is
// kept from its probe rather than made again.
class ThresholdSearch {
 public:
  ThresholdSearch(const std::vector<uint32_t>& colors, const std::vector<int32_t>& weights,
                  int32_t budget)
      : colors_(colors), weights_(weights), budget_(budget) {}

  // Returns the squared threshold, or -1 when the export misbehaves;
  // palette receives the colors of the threshold returned.
  int32_t Run(std::vector<uint32_t>* palette) {
    int32_t lo = 0, hi = MQX_MAX_SQUARED_DISTANCE;  // lo does not fit, hi does
    int32_t hiSize = 0;                             // palette size at hi once probed
    while (hi - lo > 1) {
      const int32_t mid = lo + (hi - lo) / 2;
      const int32_t k = Probe(mid);
      if (k > budget_) {
        lo = mid;
      } else {
        hi = mid;
        hiSize = k;
        best_.assign(work_.begin(), work_.begin() + k);
      }
    }
    if (hiSize == 0) {  // only the largest threshold fits: make its palette
      hiSize = Probe(hi);
      if (hiSize > budget_) return -1;
      best_.assign(work_.begin(), work_.begin() + hiSize);
    }
    palette->assign(best_.begin(), best_.end());
    return hi;
  }

 private:
  // The palette size at d (its colors in work_), or budget + 1 when more
  // colors are needed; 0 or a size past budget + 1 would be a fault of the
  // export and counts as not fitting.
  int32_t Probe(int32_t d) {
    work_ = colors_;
    workWeights_ = weights_;
    const int32_t k =
        mqxReduceColor(work_.data(), workWeights_.data(), budget_,
                       std::sqrt(static_cast<double>(d)), static_cast<int32_t>(colors_.size()));
    return k >= 1 && k <= budget_ ? k : budget_ + 1;
  }

  const std::vector<uint32_t>& colors_;
  const std::vector<int32_t>& weights_;
  const int32_t budget_;
  std::vector<uint32_t> work_;
  std::vector<int32_t> workWeights_;
  std::vector<uint32_t> best_;
};

}  // namespace

int64_t NormalizeAlpha(uint32_t* pixels, size_t count, bool keepTransparency) {
  if (!keepTransparency) {
    for (size_t i = 0; i < count; ++i) pixels[i] |= 0xFF000000u;
    return 0;
  }
  // Without branches, so that the compiler vectorizes it: the top bit of
  // alpha, spread over the word, says opaque.
  int64_t transparent = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = pixels[i];
    const uint32_t opaque = static_cast<uint32_t>(static_cast<int32_t>(p) >> 31);
    pixels[i] = (p & 0x00FFFFFFu) | (opaque & 0xFF000000u);
    transparent += 1 + static_cast<int32_t>(opaque);
  }
  return transparent;
}

ReduceStatus ChoosePalette(const uint32_t* pixels, size_t pixelCount, int32_t budget, PaletteMode,
                           std::vector<uint32_t>* palette, ReduceResult* result) {
  const double start = Seconds();
  palette->clear();
  result->exact = false;
  result->squaredThreshold = -1;
  result->threshold = 0;
  result->refined = false;

  // The census sees opaque pixels only: transparent ones need no palette entry.
  std::vector<uint32_t> opaqueCopy;
  const uint32_t* opaque = pixels;
  size_t opaqueCount = pixelCount;
  const uint32_t* end = pixels + pixelCount;
  if (std::any_of(pixels, end, [](uint32_t p) { return !Opaque(p); })) {
    std::copy_if(pixels, end, std::back_inserter(opaqueCopy), Opaque);
    opaque = opaqueCopy.data();
    opaqueCount = opaqueCopy.size();
  }
  const int32_t count = static_cast<int32_t>(opaqueCount);
  if (count == 0) return ReduceStatus();

  uint32_t small[256];
  const int32_t found = mqxGetPalette(opaque, count, small);
  if (found < 1) return Fail(ReduceStatus::kInternal, "mqxGetPalette found no opaque color");
  if (found < 256 && found <= budget) {
    palette->assign(small, small + found);
    result->exact = true;
    result->censusSeconds += Seconds() - start;
    return ReduceStatus();
  }

  // The export fills only the first n entries of colors and clears all of
  // counts itself, so neither buffer is initialized here; counts is written
  // in full, on pages that come in 2 MiB at a time.
  std::vector<uint32_t, mqxio::LargeAllocator<uint32_t>> listed(static_cast<size_t>(count));
  std::vector<int32_t, mqxio::LargeAllocator<int32_t>> counts(static_cast<size_t>(count));
  const int32_t n = mqxSamplingRGB(opaque, listed.data(), counts.data(), count);
  if (n < 1) return NoLibraryMemory("mqxSamplingRGB");
  opaqueCopy = std::vector<uint32_t>();
  std::vector<uint32_t> colors(listed.begin(), listed.begin() + n);
  std::vector<int32_t> weights(counts.begin(), counts.begin() + n);
  listed = decltype(listed)();
  counts = decltype(counts)();
  result->censusSeconds += Seconds() - start;
  if (n <= budget) {  // exactly 256 colors, which mqxGetPalette cannot tell from more
    *palette = colors;
    result->exact = true;
    return ReduceStatus();
  }

  // Distances between integer colors are square roots of integers, so the
  // thresholds worth trying are sqrt(d) for d = 0..195075.
  const double searchStart = Seconds();
  ThresholdSearch search(colors, weights, budget);
  const int32_t d = search.Run(palette);
  result->paletteSeconds += Seconds() - searchStart;
  if (d < 0) return Fail(ReduceStatus::kInternal, "mqxReduceColor fails at every threshold");
  result->squaredThreshold = d;
  result->threshold = std::sqrt(static_cast<double>(d));
  return ReduceStatus();
}

ReduceStatus RemapToIndexes(mqxio::Image* image, Dither dither, const std::vector<uint32_t>& remap,
                            const std::vector<uint8_t>& lut, int transparentIndex,
                            Progress* progress, ReduceResult* result, int32_t threads) {
  const int32_t w = image->width, h = image->height;
  if (w < 1 || h < 1 || w > INT32_MAX / h) {
    return Fail(ReduceStatus::kData, "image too large for the library's 32-bit pixel count");
  }
  const int32_t total = w * h;
  mqxio::PixelBuffer& pixels = image->pixels;
  result->width = w;
  result->height = h;
  result->stride = MQX_DIB_STRIDE(w, 8);
  // Not cleared: every index of every row is written below, and the row
  // padding is read by nobody.
  result->indexes.resize(static_cast<size_t>(result->stride * h));
  const int32_t k = static_cast<int32_t>(remap.size());
  auto indexRow = [&](int64_t y) { return result->indexes.data() + (h - 1 - y) * result->stride; };
  const uint8_t clear = static_cast<uint8_t>(transparentIndex < 0 ? 0 : transparentIndex);

  if (k == 0) {  // nothing opaque: every pixel is the transparent entry
    for (int32_t y = 0; y < h; ++y) std::memset(indexRow(y), clear, static_cast<size_t>(w));
    return ReduceStatus();
  }

  if (dither == Dither::kNone) {
    // VRAMCopyPalMode keeps nothing from row to row, so bands of rows give
    // the same indexes as one call over the whole bitmap.
    const int64_t stride24 = MQX_DIB_STRIDE(w, 24);
    if (stride24 > INT32_MAX) {
      return Fail(ReduceStatus::kData, "image too wide for 24-bit bitmap rows (--dither none)");
    }
    const int64_t band = std::min<int64_t>(
        BandRows(w, h, SlicePixels(*progress, total), threads, 1), INT32_MAX / stride24);
    // One buffer of 24-bit rows per thread, not cleared: every byte of the
    // rows of a band is written before the call (the padding too, which
    // nobody needs but a memory checker should not see read uninitialized).
    std::vector<std::vector<uint8_t, mqxio::LargeAllocator<uint8_t>>> buffers(
        static_cast<size_t>(std::max(threads, 1)));
    auto remapBand = [&](int32_t worker, int64_t y0, int64_t rows) {
      auto& rows24 = buffers[static_cast<size_t>(worker)];
      if (rows24.empty()) rows24.resize(static_cast<size_t>(stride24 * band));
      // Memory row j of the band is picture row y0 + rows - 1 - j (bottom-up).
      for (int64_t j = 0; j < rows; ++j) {
        const uint32_t* src = pixels.data() + (y0 + rows - 1 - j) * w;
        uint8_t* dst = rows24.data() + j * stride24;
        for (int32_t x = 0; x < w; ++x) {
          dst[3 * x] = static_cast<uint8_t>(src[x]);
          dst[3 * x + 1] = static_cast<uint8_t>(src[x] >> 8);
          dst[3 * x + 2] = static_cast<uint8_t>(src[x] >> 16);
        }
        std::memset(dst + 3 * int64_t{w}, 0, static_cast<size_t>(stride24 - 3 * int64_t{w}));
      }
      uint8_t* out = indexRow(y0 + rows - 1);
      if (!VRAMCopyPalMode(rows24.data(), out, w, static_cast<int32_t>(rows), remap.data(), k)) {
        return false;
      }
      for (int64_t y = y0; y < y0 + rows; ++y) {
        const uint32_t* src = pixels.data() + y * w;
        uint8_t* row = indexRow(y);
        for (int32_t x = 0; x < w; ++x) row[x] = Opaque(src[x]) ? lut[row[x]] : clear;
      }
      return true;
    };
    progress->Start("remap", total);
    if (!ForEachBand(threads, h, band, remapBand,
                     [&](int64_t rows) { progress->Update(rows * w); })) {
      return NoLibraryMemory("VRAMCopyPalMode");
    }
    progress->Finish();
    return ReduceStatus();
  }

  auto remapCall = dither == Dither::kOrdered ? mqxBayer4Image : mqxDitherImage;
  const char* name = dither == Dither::kOrdered ? "mqxBayer4Image" : "mqxDitherImage";
  // The ordered dither depends on nothing but each pixel's color and its
  // place in the 4x4 pattern: bands of whole rows that start at a multiple
  // of 4 give the same pixels as one pass. Error diffusion carries its error
  // to the row below, so its calls are the library's own slices, on one thread.
  int64_t band = h;
  if (dither == Dither::kOrdered) band = BandRows(w, h, SlicePixels(*progress, total), threads, 4);
  std::atomic<bool> badPosition{false};
  auto remapBand = [&](int32_t, int64_t y0, int64_t rows32) {
    const int32_t rows = static_cast<int32_t>(rows32);
    uint32_t* first = pixels.data() + y0 * w;
    const int32_t end = w * rows;
    for (int32_t position = 0; position != end;) {
      const int32_t next = remapCall(first, w, rows, remap.data(), k, position);
      if (next == 0) return false;
      if (next <= position || next > end) {
        badPosition = true;
        return false;
      }
      position = next;
      if (band == h) progress->Update(y0 * w + position);
    }
    return true;
  };
  progress->Start("remap", total);
  if (!ForEachBand(dither == Dither::kOrdered ? threads : 1, h, band, remapBand,
                   [&](int64_t rows) { progress->Update(rows * w); })) {
    if (badPosition) {
      return Fail(ReduceStatus::kInternal, std::string(name) + " returned a bad position");
    }
    return NoLibraryMemory(name);
  }
  progress->Finish();

  // Every opaque pixel is now 0xFF000000 | remap[i]: find i by its color.
  // Where the palette repeats a color, the entry of the highest index is taken.
  const PaletteIndex byColor(remap, std::vector<uint8_t>(lut.begin(), lut.begin() + k));
  for (int32_t y = 0; y < h; ++y) {
    if (!byColor.Convert(pixels.data() + int64_t{y} * w, static_cast<size_t>(w), clear,
                         indexRow(y))) {
      return Fail(ReduceStatus::kInternal, std::string(name) + " wrote a color not in the palette");
    }
  }
  return ReduceStatus();
}

namespace {

void MeasurePsnr(const std::vector<uint32_t>& original, ReduceResult* result);

// The palette call's progress word, read for the bar now and then.
struct PaletteWatch {
  Progress* progress;
  const int64_t* word;
  static void Poll(void* context) {
    const auto* self = static_cast<const PaletteWatch*>(context);
    self->progress->Update(__atomic_load_n(self->word, __ATOMIC_ACQUIRE));
  }
};

// mqxMakePalette's entries, computed on `threads` threads: this one and
// threads - 1 of the host's own, all members of one mqxMakePaletteShared call.
// With a bar drawn (progress not null and shown), another thread draws the
// call's progress word into the phase progress has started with
// MQX_PROGRESS_WHOLE units.
int32_t MakePaletteOnThreads(const uint32_t* pixels, int32_t width, int32_t height, int32_t k,
                             int32_t flags, uint32_t* entries, int32_t threads,
                             Progress* progress = nullptr) {
  const bool watched = progress != nullptr && progress->shown();
  if (threads <= 1 && !watched) return mqxMakePalette(pixels, width, height, k, flags, entries);
  threads = std::max(threads, 1);
  int64_t team[MQX_TEAM_WORDS] = {};
  std::vector<std::thread> members;
  for (int32_t m = 1; m < threads; ++m) {
    try {
      members.emplace_back([=, &team] {
        mqxMakePaletteShared(pixels, width, height, k, flags, entries, team, m, threads);
      });
    } catch (const std::system_error&) {
      break;  // fewer members: member 0 hands its chunks to whoever is there
    }
  }
  int32_t made = 0;
  {
    PaletteWatch watch{progress, &team[MQX_TEAM_PROGRESS]};
    std::unique_ptr<mqxio::PollThread> poll;
    if (watched) poll.reset(new mqxio::PollThread(PaletteWatch::Poll, &watch));
    made = mqxMakePaletteShared(pixels, width, height, k, flags, entries, team, 0, threads);
  }
  for (std::thread& member : members) member.join();
  return made;
}

// Palettes of k colors from mqxMakePalette, posterized as asked, and the
// error of each pixel's nearest entry in one.
constexpr int kPosterizeRefills = 3;
struct PaletteProbe {
  const uint32_t* pixels;
  int32_t width, height;
  int32_t flags;  // mqxMakePalette's
  int32_t posterizeBits;
  int32_t threads;
  std::vector<uint32_t> scratch;
  std::vector<uint8_t> indexes;
  Progress* progress;  // the bar of Make's first call, or null

  // made receives the entries mqxMakePalette gave, before posterizing.
  bool Make(int32_t k, int32_t* made, std::vector<uint32_t>* palette) const {
    uint32_t entries[256];
    *made = MakePaletteOnThreads(pixels, width, height, k, flags, entries, threads, progress);
    if (*made < 1) return false;
    palette->assign(entries, entries + *made);
    PosterizePalette(palette, posterizeBits);
    // Entries that posterizing merged leave room: a palette of more colors
    // may round to k or fewer distinct ones. A few tries, each asking for as
    // many more as were lost; the last that fits is kept.
    std::vector<uint32_t> wider;
    int32_t ask = k;
    for (int tries = 0; tries < kPosterizeRefills && *made == ask; ++tries) {
      const int32_t lost = k - static_cast<int32_t>(palette->size());
      if (lost <= 0 || ask == 256) break;
      ask = std::min(256, ask + lost);
      const int32_t got = MakePaletteOnThreads(pixels, width, height, ask, flags, entries, threads);
      if (got < 1) return false;
      wider.assign(entries, entries + got);
      PosterizePalette(&wider, posterizeBits);
      if (static_cast<int32_t>(wider.size()) > k) break;
      palette->swap(wider);
      *made = got;
    }
    return true;
  }

  // The mean squared error of every pixel at its nearest entry of palette,
  // or -1 when the library fails.
  double NearestMse(const std::vector<uint32_t>& palette) {
    const int32_t count = width * height;
    scratch.assign(pixels, pixels + count);  // the remapper may write the pixels
    indexes.resize(static_cast<size_t>(count));
    for (int32_t position = 0; position != count;) {
      const int32_t next = mqxRemapIndexes(scratch.data(), width, height, palette.data(),
                                           static_cast<int32_t>(palette.size()), MQX_REMAP_NEAREST,
                                           indexes.data(), position, 0);
      if (next <= position || next > count) return -1;
      position = next;
    }
    ErrorSum sum;
    AddPaletteError(pixels, indexes.data(), count, palette, &sum);
    return sum.Mse();
  }
};

// --quality: the palette of request.colors first, which must reach the
// range's minimum; then, when it passes the maximum, the fewest colors from
// least up that still pass it, by bisection (the error falls as colors are
// added, if not always strictly).
ReduceStatus ChooseByQuality(PaletteProbe* probe, int32_t least, const ReduceRequest& request,
                             int32_t* made, ReduceResult* result) {
  std::vector<uint32_t>& best = result->palette;
  if (!probe->Make(request.colors, made, &best)) return NoLibraryMemory("mqxMakePalette");
  double mse = probe->NearestMse(best);
  if (mse < 0) return NoLibraryMemory("mqxRemapIndexes");
  result->qualityMse = mse;
  if (mse > QualityToMse(request.quality.min)) {
    return Fail(ReduceStatus::kQuality,
                "quality " + std::to_string(MseToQuality(mse)) + " at " +
                    std::to_string(best.size()) + " colors is below the minimum " +
                    std::to_string(request.quality.min) + " of --quality; nothing written");
  }
  const double target = QualityToMse(request.quality.max);
  if (mse > target) return ReduceStatus();
  int32_t lo = least - 1, hi = request.colors;  // lo does not pass (or is not tried), hi does
  std::vector<uint32_t> palette;
  while (hi - lo > 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    int32_t midMade = 0;
    if (!probe->Make(mid, &midMade, &palette)) return NoLibraryMemory("mqxMakePalette");
    mse = probe->NearestMse(palette);
    if (mse < 0) return NoLibraryMemory("mqxRemapIndexes");
    if (mse <= target) {
      hi = mid;
      best.swap(palette);
      *made = midMade;
      result->qualityMse = mse;
    } else {
      lo = mid;
    }
  }
  return ReduceStatus();
}

// The palette and the indexes from the library's palette stage: mqxMakePalette
// on the pixels as the output keeps them, then mqxRemapIndexes in resumable
// calls with progress between them.
ReduceStatus ReduceByPaletteStage(mqxio::Image* image, const ReduceRequest& request,
                                  Progress* progress, ReduceResult* result) {
  mqxio::PixelBuffer& pixels = image->pixels;
  const int32_t w = image->width, h = image->height;
  if (w < 1 || h < 1 || w > INT32_MAX / h) {
    return Fail(ReduceStatus::kData, "image too large for the library's 32-bit pixel count");
  }
  const int32_t count = w * h;
  const double start = Seconds();
  if (request.measure) {
    result->distinctColors = mqxCountRGB(pixels.data(), count);
    if (result->distinctColors < 1) return NoLibraryMemory("mqxCountRGB");
  }
  int64_t transparent = 0, partial = 0;
  for (uint32_t p : pixels) {
    const uint32_t a = p >> 24;
    transparent += a == 0;
    partial += a != 0 && a != 255;
  }
  result->partialAlpha = partial > 0;
  const bool soft = request.keepTransparency && request.alphaThreshold < 0;
  if (!request.keepTransparency) {
    for (uint32_t& p : pixels) p |= 0xFF000000u;
    transparent = 0;
  } else if (!soft) {
    const uint32_t t = static_cast<uint32_t>(request.alphaThreshold);
    transparent = 0;
    for (uint32_t& p : pixels) {
      const bool clear = (p >> 24) < t;
      p = (p & 0x00FFFFFFu) | (clear ? 0u : 0xFF000000u);
      transparent += clear;
    }
  }
  result->censusSeconds = Seconds() - start;
  if (transparent > 0 && transparent < count && request.colors < 2) {
    return Fail(ReduceStatus::kUsage,
                "--colors 1 leaves no palette entry for the transparent pixels");
  }
  std::vector<uint32_t> original;
  if (request.measure) original.assign(pixels.begin(), pixels.end());

  progress->Start("palette", MQX_PROGRESS_WHOLE);
  const double paletteStart = Seconds();
  // Error diffusion gets the palette tuned for it, at any strength;
  // --quality remaps every dither onto the palette it measured, and its
  // probes come and go: its bar goes from 0 to done.
  const bool tuned = request.dither == Dither::kFloydSteinberg && !request.qualityGiven;
  const int32_t flags = (soft ? MQX_PALETTE_SOFT_ALPHA : 0) | (tuned ? MQX_PALETTE_DITHER : 0);
  PaletteProbe probe{pixels.data(),
                     w,
                     h,
                     flags,
                     request.posterizeBits,
                     request.threads,
                     {},
                     {},
                     request.qualityGiven ? nullptr : progress};
  ReduceStatus chosen;
  int32_t made = 0;
  if (request.qualityGiven) {
    // The smallest palette worth probing holds a transparent entry and a color.
    const int32_t least = transparent > 0 && transparent < count ? 2 : 1;
    chosen = ChooseByQuality(&probe, least, request, &made, result);
  } else if (!probe.Make(request.colors, &made, &result->palette)) {
    chosen = NoLibraryMemory("mqxMakePalette");
  }
  result->paletteSeconds = Seconds() - paletteStart;
  progress->Update(MQX_PROGRESS_WHOLE);
  progress->Finish();
  if (!chosen.ok()) return chosen;
  const int32_t k = static_cast<int32_t>(result->palette.size());
  const uint32_t* palette = result->palette.data();
  // Fewer entries than asked for: the image's own colors (an image of
  // exactly N colors counts as refined, which gives the same palette).
  result->exact = made < request.colors && !request.qualityGiven;
  result->refined = !result->exact;

  const double remapStart = Seconds();
  const int32_t mode = request.dither == Dither::kNone      ? MQX_REMAP_NEAREST
                       : request.dither == Dither::kOrdered ? MQX_REMAP_ORDERED
                                                            : MQX_REMAP_DIFFUSION;
  std::vector<uint8_t, mqxio::LargeAllocator<uint8_t>> rows(static_cast<size_t>(count));
  KeptOut kept;
  if (mode == MQX_REMAP_DIFFUSION && request.ditherStrength < 1.0 &&
      !KeepOutOfDiffusion(pixels.data(), w, h, palette, k, request.ditherStrength, &kept)) {
    return NoLibraryMemory("mqxRemapIndexes");
  }
  // Slices of about 1/32 of the image while a bar is drawn: the same bytes
  // (error diffusion carries its error in the pixels), a bar that moves.
  // The nearest and ordered remaps depend on nothing but each pixel and its
  // position, so bands of rows may start anywhere and run on several threads.
  const int64_t slice = SlicePixels(*progress, count);
  const int32_t threads = mode == MQX_REMAP_DIFFUSION ? 1 : request.threads;
  const int64_t band = mode == MQX_REMAP_DIFFUSION ? h : BandRows(w, h, slice, threads, 1);
  const int32_t budget = progress->shown() ? static_cast<int32_t>(slice) : 0;
  std::atomic<bool> badPosition{false};
  auto remapBand = [&](int32_t, int64_t y0, int64_t bandRows) {
    const int32_t end = static_cast<int32_t>((y0 + bandRows) * w);
    for (int32_t position = static_cast<int32_t>(y0 * w); position != end;) {
      // A band's calls stop at its end; the diffusion's one band is the image.
      const int32_t callBudget = band == h ? budget : end - position;
      const int32_t next =
          mqxRemapIndexes(pixels.data(), w, h, palette, k, mode, rows.data(), position, callBudget);
      if (next == 0) return false;
      if (next <= position || next > end) {
        badPosition = true;
        return false;
      }
      position = next;
      if (band == h) progress->Update(position);
    }
    return true;
  };
  progress->Start("remap", count);
  if (!ForEachBand(threads, h, band, remapBand,
                   [&](int64_t done) { progress->Update(done * w); })) {
    if (badPosition)
      return Fail(ReduceStatus::kInternal, "mqxRemapIndexes returned a bad position");
    return NoLibraryMemory("mqxRemapIndexes");
  }
  progress->Finish();
  RestoreKeptOut(kept, rows.data());
  result->width = w;
  result->height = h;
  result->stride = MQX_DIB_STRIDE(w, 8);
  result->indexes.resize(static_cast<size_t>(result->stride * h));
  for (int32_t y = 0; y < h; ++y) {
    std::memcpy(result->indexes.data() + (h - 1 - y) * result->stride, rows.data() + int64_t{y} * w,
                static_cast<size_t>(w));
  }
  result->remapSeconds = Seconds() - remapStart;
  if (request.measure) MeasurePsnr(original, result);
  return ReduceStatus();
}

}  // namespace

ReduceStatus ReduceImage(mqxio::Image* image, const ReduceRequest& request, Progress* progress,
                         ReduceResult* result) {
  if (request.given.empty() && request.paletteMode == PaletteMode::kRefine) {
    return ReduceByPaletteStage(image, request, progress, result);
  }
  mqxio::PixelBuffer& pixels = image->pixels;
  const int32_t count = static_cast<int32_t>(pixels.size());
  const double start = Seconds();
  // The number of input colors is only reported with the statistics.
  if (request.measure) {
    result->distinctColors = mqxCountRGB(pixels.data(), count);
    if (result->distinctColors < 1) return NoLibraryMemory("mqxCountRGB");
  }

  const int64_t transparent =
      NormalizeAlpha(pixels.data(), pixels.size(), request.keepTransparency);
  const int64_t opaque = count - transparent;
  result->censusSeconds = Seconds() - start;
  std::vector<uint32_t> original;
  if (request.measure) original.assign(pixels.begin(), pixels.end());
  result->paletteSeconds = 0;

  std::vector<uint32_t> remap;  // opaque colors handed to the library, 0x00RRGGBB
  std::vector<uint8_t> lut;     // library index -> output palette index
  int transparentIndex = -1;
  result->palette.clear();
  if (request.given.empty()) {
    const bool reserve = transparent > 0;
    if (reserve && request.colors < 2 && opaque > 0) {
      return Fail(ReduceStatus::kUsage,
                  "--colors 1 leaves no palette entry for the transparent pixels");
    }
    const int32_t budget = request.colors - (reserve ? 1 : 0);
    progress->Start("palette", 1);
    ReduceStatus status = ChoosePalette(pixels.data(), pixels.size(), std::max(budget, 1),
                                        request.paletteMode, &remap, result);
    progress->Update(1);
    progress->Finish();
    if (!status.ok()) return status;
    PosterizePalette(&remap, request.posterizeBits);
    for (size_t i = 0; i < remap.size(); ++i) {
      result->palette.push_back(0xFF000000u | remap[i]);
      lut.push_back(static_cast<uint8_t>(i));
    }
    if (reserve) {
      transparentIndex = static_cast<int>(result->palette.size());
      result->palette.push_back(0x00000000u);
    }
  } else {
    for (size_t i = 0; i < request.given.size(); ++i) {
      const uint32_t entry = request.given[i];
      if (request.keepTransparency && (entry >> 24) == 0) {
        if (transparentIndex < 0) transparentIndex = static_cast<int>(i);
        result->palette.push_back(entry & 0x00FFFFFFu);
      } else {
        remap.push_back(entry & 0x00FFFFFFu);
        lut.push_back(static_cast<uint8_t>(i));
        result->palette.push_back(0xFF000000u | entry);
      }
    }
    if (transparent > 0 && transparentIndex < 0) {
      if (result->palette.size() == 256) {
        return Fail(ReduceStatus::kData,
                    "the palette has 256 colors and no transparent one, but the image has "
                    "transparent pixels");
      }
      transparentIndex = static_cast<int>(result->palette.size());
      result->palette.push_back(0x00000000u);
    }
    if (remap.empty() && opaque > 0) {
      return Fail(ReduceStatus::kData, "the palette has no opaque color");
    }
  }

  const double remapStart = Seconds();
  ReduceStatus status = RemapToIndexes(image, request.dither, remap, lut, transparentIndex,
                                       progress, result, request.threads);
  if (!status.ok()) return status;
  result->remapSeconds = Seconds() - remapStart;

  if (request.measure) MeasurePsnr(original, result);
  return ReduceStatus();
}

namespace {

// PSNR over the pixels that were not transparent, composited over black
// where the palette keeps partial alpha.
void MeasurePsnr(const std::vector<uint32_t>& original, ReduceResult* result) {
  ErrorSum sum;
  for (int32_t y = 0; y < result->height; ++y) {
    const uint8_t* row = result->indexes.data() + (result->height - 1 - y) * result->stride;
    AddPaletteError(original.data() + int64_t{y} * result->width, row, result->width,
                    result->palette, &sum);
  }
  const double mse = sum.Mse();
  result->psnrInfinite = mse == 0.0;
  result->psnr = result->psnrInfinite ? 0.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

}  // namespace mqxtool
