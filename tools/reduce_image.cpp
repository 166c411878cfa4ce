// Census, palette choice, remapping and index rows for one image, driving the
// library's exports in resumable calls with progress between them.
#include "reduce_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "mqxReduce.h"

namespace mqxtool {

// Turns one ARGB image into a palette and bottom-up rows of 8-bit indexes. ReduceImage counts the
// colors, forces each alpha to 0 or 255, and takes the palette from the request or from
// ChoosePalette. It keeps two parallel lists, the opaque colors the library sees and the output
// index of each, which RemapToIndexes uses to translate the library's answer. The dithers
// overwrite the image's pixels, so a copy is made beforehand when the error is to be measured.
int64_t DibStride(int64_t width, int64_t bits) { return (width * bits + 31) / 32 * 4; }

namespace {

// The library's budget of positions per resumable call; bands of rows for
// VRAMCopyPalMode are sized alike so that progress moves at the same pace.
constexpr int64_t kBandPixels = 4194304;

// Largest squared distance between two 8-bit RGB colors, 3 x 255 x 255.
constexpr int32_t kMaxSquaredDistance = 195075;

ReduceStatus Fail(ReduceStatus::Kind kind, std::string message) {
  ReduceStatus status;
  status.kind = kind;
  status.message = std::move(message);
  return status;
}

ReduceStatus NoLibraryMemory(const char* what) {
  return Fail(ReduceStatus::kMemory, std::string(what) + " failed: not enough memory");
}

// Valid as a test only after NormalizeAlpha, which leaves no alpha between 0 and 255.
bool Opaque(uint32_t pixel) { return (pixel >> 24) != 0; }

// One mqxReduceColor try from the pristine list: the export changes the
// weights even when it fails, so every try starts from copies.
int32_t TryThreshold(const std::vector<uint32_t>& colors, const std::vector<int32_t>& weights,
                     int32_t budget, int32_t squared, std::vector<uint32_t>* workColors,
                     std::vector<int32_t>* workWeights) {
  *workColors = colors;
  *workWeights = weights;
  // The palette is read from the front of workColors, as many entries as the returned count.
  return mqxReduceColor(workColors->data(), workWeights->data(), budget,
                        std::sqrt(static_cast<double>(squared)),
                        static_cast<int32_t>(colors.size()));
}

}  // namespace

// The color bits survive in both cases: 0x7F102030 becomes 0x00102030 and 0x80102030 becomes
// 0xFF102030.
int64_t NormalizeAlpha(std::vector<uint32_t>* pixels, bool keepTransparency) {
  int64_t transparent = 0;
  for (uint32_t& p : *pixels) {
    if (keepTransparency && (p >> 24) < 128) {
      p &= 0x00FFFFFFu;
      ++transparent;
    } else {
      p |= 0xFF000000u;
    }
  }
  return transparent;
}

// Works from cheap to costly: a listing into 256 slots, then a full census, then a search over
// thresholds. An image without opaque pixels succeeds with an empty palette, which RemapToIndexes
// handles on its own.
ReduceStatus ChoosePalette(const std::vector<uint32_t>& pixels, int32_t budget,
                           std::vector<uint32_t>* palette, ReduceResult* result) {
  palette->clear();
  result->exact = false;
  result->squaredThreshold = -1;
  result->threshold = 0;

  // The census sees opaque pixels only: transparent ones need no palette entry.
  std::vector<uint32_t> opaqueCopy;
  // Points at the caller's pixels unless some are transparent, so that a fully opaque image is not
  // copied.
  const std::vector<uint32_t>* opaque = &pixels;
  if (std::any_of(pixels.begin(), pixels.end(), [](uint32_t p) { return !Opaque(p); })) {
    for (uint32_t p : pixels) {
      if (Opaque(p)) opaqueCopy.push_back(p);
    }
    opaque = &opaqueCopy;
  }
  const int32_t count = static_cast<int32_t>(opaque->size());
  if (count == 0) return ReduceStatus();

  uint32_t small[256];
  const int32_t found = mqxGetPalette(opaque->data(), count, small);
  if (found < 1) return Fail(ReduceStatus::kInternal, "mqxGetPalette found no opaque color");
  if (found < 256 && found <= budget) {
    palette->assign(small, small + found);
    result->exact = true;
    return ReduceStatus();
  }

  // Sized for the worst case, in which each pixel has its own color, and cut to the n found
  // afterwards.
  std::vector<uint32_t> colors(static_cast<size_t>(count));
  std::vector<int32_t> weights(static_cast<size_t>(count));
  const int32_t n = mqxSamplingRGB(opaque->data(), colors.data(), weights.data(), count);
  if (n < 1) return NoLibraryMemory("mqxSamplingRGB");
  // Releases the copy before the search allocates its work lists. The pointer opaque may now refer
  // to an emptied vector, so nothing below may read through it.
  opaqueCopy = std::vector<uint32_t>();
  colors.resize(static_cast<size_t>(n));
  weights.resize(static_cast<size_t>(n));
  if (n <= budget) {  // exactly 256 colors, which mqxGetPalette cannot tell from more
    *palette = colors;
    result->exact = true;
    return ReduceStatus();
  }

  // Distances between integer colors are square roots of integers, so the
  // thresholds worth trying are sqrt(d) for d = 0..195075. At d = 0 the n > budget
  // distinct colors stay apart; at the largest d everything is one cluster.
  // Binary search for the smallest d whose palette fits, then verify it.
  std::vector<uint32_t> workColors;
  std::vector<int32_t> workWeights;
  // A return below 1 counts as not fitting, which sends the search to larger distances.
  auto fits = [&](int32_t d) {
    const int32_t k = TryThreshold(colors, weights, budget, d, &workColors, &workWeights);
    return k >= 1 && k <= budget;
  };
  int32_t lo = 0, hi = kMaxSquaredDistance;
  if (!fits(hi)) return Fail(ReduceStatus::kInternal, "mqxReduceColor fails at every threshold");
  // Throughout the loop hi is a distance that has fitted, and lo is 0 or one that has not. The
  // first mid is 97537, and about 18 halvings bring the two next to each other.
  while (hi - lo > 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (fits(mid)) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  // The last try of the search may have been a mid that did not fit, so the work lists are filled
  // again for hi before the palette is copied out.
  const int32_t k = TryThreshold(colors, weights, budget, hi, &workColors, &workWeights);
  if (k < 1 || k > budget) return Fail(ReduceStatus::kInternal, "mqxReduceColor is not repeatable");
  palette->assign(workColors.begin(), workColors.begin() + k);
  result->squaredThreshold = hi;
  result->threshold = std::sqrt(static_cast<double>(hi));
  return ReduceStatus();
}

// Expects alpha of 0 or 255, lut as long as remap, and remap entries with a zero top byte, since
// the dithered colors are looked up by their low 24 bits.
ReduceStatus RemapToIndexes(mqxio::Image* image, Dither dither, const std::vector<uint32_t>& remap,
                            const std::vector<uint8_t>& lut, int transparentIndex,
                            Progress* progress, ReduceResult* result) {
  const int32_t w = image->width, h = image->height;
  const int32_t total = w * h;  // fits: the reader checked it
  std::vector<uint32_t>& pixels = image->pixels;
  result->width = w;
  result->height = h;
  // Rows are padded to a multiple of 4 bytes: a width of 5 gives (40 + 31) / 32 * 4 = 8. The zero
  // fill below also sets the padding.
  result->stride = DibStride(w, 8);
  result->indexes.assign(static_cast<size_t>(result->stride * h), 0);
  const int32_t k = static_cast<int32_t>(remap.size());
  // Takes a picture row counted from the top: with h = 3, row 0 lies in memory row 2.
  auto indexRow = [&](int64_t y) { return result->indexes.data() + (h - 1 - y) * result->stride; };
  // ReduceImage passes a negative index only when no pixel is transparent, so the 0 then stands
  // for no pixel of its images.
  const uint8_t clear = static_cast<uint8_t>(transparentIndex < 0 ? 0 : transparentIndex);

  if (k == 0) {  // nothing opaque: every pixel is the transparent entry
    for (int32_t y = 0; y < h; ++y) std::memset(indexRow(y), clear, static_cast<size_t>(w));
    return ReduceStatus();
  }

  if (dither == Dither::kNone) {
    // VRAMCopyPalMode keeps nothing from row to row, so bands of rows give
    // the same indexes as one call over the whole bitmap.
    const int64_t stride24 = DibStride(w, 24);
    // Past this check INT32_MAX / stride24 is at least 1, so the band cannot become 0 rows and
    // stall the loop.
    if (stride24 > INT32_MAX) {
      return Fail(ReduceStatus::kData, "image too wide for 24-bit bitmap rows (--dither none)");
    }
    int64_t band = std::max<int64_t>(1, std::min<int64_t>(h, kBandPixels / w));
    band = std::min<int64_t>(band, INT32_MAX / stride24);
    std::vector<uint8_t> rows24(static_cast<size_t>(stride24 * band), 0);
    progress->Start("mqxreduce: remapping", total);
    for (int64_t y0 = 0; y0 < h; y0 += band) {
      const int64_t rows = std::min<int64_t>(band, h - y0);
      // Memory row j of the band is picture row y0 + rows - 1 - j (bottom-up).
      for (int64_t j = 0; j < rows; ++j) {
        const uint32_t* src = pixels.data() + (y0 + rows - 1 - j) * w;
        uint8_t* dst = rows24.data() + j * stride24;
        for (int32_t x = 0; x < w; ++x) {
          dst[3 * x] = static_cast<uint8_t>(src[x]);
          dst[3 * x + 1] = static_cast<uint8_t>(src[x] >> 8);
          dst[3 * x + 2] = static_cast<uint8_t>(src[x] >> 16);
        }
      }
      // The band's last picture row has its lowest address. With h = 10, y0 = 4 and 3 rows,
      // picture row 6 is memory row 3, and the call fills memory rows 3 to 5.
      uint8_t* out = indexRow(y0 + rows - 1);
      if (!VRAMCopyPalMode(rows24.data(), out, w, static_cast<int32_t>(rows), remap.data(), k)) {
        return NoLibraryMemory("VRAMCopyPalMode");
      }
      for (int64_t y = y0; y < y0 + rows; ++y) {
        const uint32_t* src = pixels.data() + y * w;
        uint8_t* row = indexRow(y);
        // The library matched transparent pixels by their leftover color too; those answers are
        // replaced by clear, and the others are translated in place.
        for (int32_t x = 0; x < w; ++x) row[x] = Opaque(src[x]) ? lut[row[x]] : clear;
      }
      progress->Update((y0 + rows) * w);
    }
    progress->Finish();
    return ReduceStatus();
  }

  auto remapCall = dither == Dither::kOrdered ? mqxBayer4Image : mqxDitherImage;
  const char* name = dither == Dither::kOrdered ? "mqxBayer4Image" : "mqxDitherImage";
  progress->Start("mqxreduce: dithering", total);
  // Each call resumes at the position the previous one returned, until that equals total. A return
  // of 0 means failure, and one that does not advance is rejected because it would loop forever.
  for (int32_t position = 0; position != total;) {
    const int32_t next = remapCall(pixels.data(), w, h, remap.data(), k, position);
    if (next == 0) return NoLibraryMemory(name);
    if (next <= position || next > total) {
      return Fail(ReduceStatus::kInternal, std::string(name) + " returned a bad position");
    }
    position = next;
    progress->Update(position);
  }
  progress->Finish();

  // Every opaque pixel is now 0xFF000000 | remap[i]: find i by its color.
  std::vector<std::pair<uint32_t, uint8_t>> byColor;
  // Inserting from the end and sorting stably puts the later of two equal colors first, where
  // lower_bound finds it: if entries 0 and 2 share a color, pixels of that color get lut[2].
  for (int32_t i = k - 1; i >= 0; --i) byColor.emplace_back(remap[i], lut[i]);
  std::stable_sort(byColor.begin(), byColor.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // No 24-bit color equals this start value, so the first opaque pixel is looked up; after that,
  // runs of one color skip the search.
  uint32_t lastColor = 0xFFFFFFFFu;
  uint8_t lastIndex = 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t* src = pixels.data() + int64_t{y} * w;
    uint8_t* row = indexRow(y);
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t p = src[x];
      if (!Opaque(p)) {
        row[x] = clear;
        continue;
      }
      const uint32_t color = p & 0x00FFFFFFu;
      if (color != lastColor) {
        auto it = std::lower_bound(
            byColor.begin(), byColor.end(), color,
            [](const std::pair<uint32_t, uint8_t>& e, uint32_t c) { return e.first < c; });
        if (it == byColor.end() || it->first != color) {
          return Fail(ReduceStatus::kInternal,
                      std::string(name) + " wrote a color not in the palette");
        }
        lastColor = color;
        lastIndex = it->second;
      }
      row[x] = lastIndex;
    }
  }
  return ReduceStatus();
}

ReduceStatus ReduceImage(mqxio::Image* image, const ReduceRequest& request, Progress* progress,
                         ReduceResult* result) {
  std::vector<uint32_t>& pixels = image->pixels;
  const int32_t count = static_cast<int32_t>(pixels.size());
  // Counted before NormalizeAlpha and the remap change the pixels.
  result->distinctColors = mqxCountRGB(pixels.data(), count);
  if (result->distinctColors < 1) return NoLibraryMemory("mqxCountRGB");

  const int64_t transparent = NormalizeAlpha(&pixels, request.keepTransparency);
  const int64_t opaque = count - transparent;
  std::vector<uint32_t> original;
  // The copy has to be taken after the alpha is settled and before the remap: Opaque needs the
  // former, and the dithers overwrite the colors.
  if (request.measure) original = pixels;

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
    // The transparent entry takes one of the requested colors and goes last: 256 colors leave 255
    // for opaque ones, and a full palette has it at index 255.
    const int32_t budget = request.colors - (reserve ? 1 : 0);
    // With --colors 1 and a wholly transparent image the budget is 0; it is raised to 1, but
    // ChoosePalette finds no opaque pixel and returns nothing, so the palette still ends with one
    // entry.
    ReduceStatus status = ChoosePalette(pixels, std::max(budget, 1), &remap, result);
    if (!status.ok()) return status;
    for (size_t i = 0; i < remap.size(); ++i) {
      result->palette.push_back(0xFF000000u | remap[i]);
      lut.push_back(static_cast<uint8_t>(i));
    }
    if (reserve) {
      transparentIndex = static_cast<int>(result->palette.size());
      result->palette.push_back(0x00000000u);
    }
  } else {
    // Given entries keep their positions in the output. For 0x00000000 followed by 0xFF112233,
    // remap holds only 0x112233, lut holds 1, and transparentIndex is 0.
    for (size_t i = 0; i < request.given.size(); ++i) {
      const uint32_t entry = request.given[i];
      if (request.keepTransparency && (entry >> 24) == 0) {
        // The first transparent entry serves all transparent pixels; later ones only hold their
        // place.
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
      // The given palette grows by one entry at the end, so the indexes already in lut stay valid.
      transparentIndex = static_cast<int>(result->palette.size());
      result->palette.push_back(0x00000000u);
    }
    // An empty remap makes RemapToIndexes write the transparent index everywhere, which is right
    // only when no pixel is opaque.
    if (remap.empty() && opaque > 0) {
      return Fail(ReduceStatus::kData, "the palette has no opaque color");
    }
  }

  ReduceStatus status =
      RemapToIndexes(image, request.dither, remap, lut, transparentIndex, progress, result);
  if (!status.ok()) return status;

  if (request.measure) {
    double sum = 0;
    int64_t measured = 0;
    for (int32_t y = 0; y < result->height; ++y) {
      // Index rows are bottom-up while the copy is top-down, so the row is mirrored here as in
      // RemapToIndexes.
      const uint8_t* row = result->indexes.data() + (result->height - 1 - y) * result->stride;
      const uint32_t* src = original.data() + int64_t{y} * result->width;
      for (int32_t x = 0; x < result->width; ++x) {
        if (!Opaque(src[x])) continue;
        const uint32_t out = result->palette[row[x]];
        for (int shift = 0; shift <= 16; shift += 8) {
          const double d = static_cast<double>(static_cast<int>((src[x] >> shift) & 0xFF) -
                                               static_cast<int>((out >> shift) & 0xFF));
          sum += d * d;
        }
        ++measured;
      }
    }
    // The mean is per channel: a single pixel off by 3 in one channel gives 9 / 3 = 3, or about
    // 43.4 dB. Without opaque pixels the error is 0.
    const double mse = measured > 0 ? sum / (3.0 * static_cast<double>(measured)) : 0.0;
    // An error of 0 would divide by zero in the logarithm, so it sets the flag and leaves psnr at
    // 0; readers must test the flag first.
    result->psnrInfinite = mse == 0.0;
    result->psnr = result->psnrInfinite ? 0.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
  }
  return ReduceStatus();
}

}  // namespace mqxtool
