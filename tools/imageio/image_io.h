// Image files for the host: PNG, JPEG, BMP and GIF decoded into ARGB pixels
// by Debian's libraries, and indexed PNG written through libpng.
#ifndef MQX_TOOLS_IMAGE_IO_H
#define MQX_TOOLS_IMAGE_IO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace mqxio {

// Pixel words, NOT cleared: a decoder writes every word before it reports
// success, and a file that declares a large image but ends early fails having
// touched only the pages its data reached. Move-only.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  PixelBuffer(PixelBuffer&& other) noexcept;
  PixelBuffer& operator=(PixelBuffer&& other) noexcept;
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;
  ~PixelBuffer();

  // Replaces the contents by count uninitialized words from AllocateLarge,
  // followed by spareBytes more bytes a decoder may use as room to work in;
  // false (and empty) when the memory cannot be had.
  bool Allocate(size_t count, size_t spareBytes = 0);
  // Takes over words, which came from malloc and hold count words.
  void Adopt(uint32_t* words, size_t count);
  void Clear();

  uint32_t* data() { return words_; }
  const uint32_t* data() const { return words_; }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  uint32_t* begin() { return words_; }
  uint32_t* end() { return words_ + count_; }
  const uint32_t* begin() const { return words_; }
  const uint32_t* end() const { return words_ + count_; }
  uint32_t& operator[](size_t i) { return words_[i]; }
  const uint32_t& operator[](size_t i) const { return words_[i]; }

 private:
  uint32_t* words_ = nullptr;
  size_t count_ = 0;
  size_t blockBytes_ = 0;  // as given to AllocateLarge; 0 for adopted words
};

// A PNG text chunk: tEXt, zTXt or iTXt as compression says.
struct TextChunk {
  std::string keyword;
  std::string text;
  std::string language;    // iTXt only
  std::string translated;  // iTXt only: the keyword in that language
  int compression = -1;    // libpng's PNG_TEXT_COMPRESSION_* / PNG_ITXT_COMPRESSION_*
};

// What an input says about its pixels besides their values, kept where it is
// still true of an indexed copy of them. PNG takes all of it; JPEG gives its
// ICC profile, its density (as pHYs) and its EXIF orientation.
struct ImageMetadata {
  std::vector<uint8_t> icc;  // an RGB ICC profile, uncompressed; empty: none
  std::string iccName = "ICC profile";
  int srgbIntent = -1;  // sRGB rendering intent 0..3; -1: no sRGB chunk
  uint32_t gamma = 0;   // gAMA x 100000; 0: none
  bool hasChromaticities = false;
  uint32_t chromaticities[8] = {0};  // cHRM white x, y, red x, y, green x, y, blue x, y
  bool hasPhysical = false;
  uint32_t pixelsPerUnitX = 0, pixelsPerUnitY = 0;
  int physicalUnit = 0;  // 1: per metre; 0: aspect ratio only
  std::vector<TextChunk> texts;
  int orientation = 1;  // EXIF orientation 1..8, for the host to apply
  // What the decoder dropped or filled in on the way (a broken ancillary
  // chunk, data that ended early where allowed), one short line each, for
  // the host to pass on.
  std::vector<std::string> warnings;
};

// Pixels are 0xAARRGGBB, row-major top-down, stride exactly width: the layout
// the library's ARGB exports take.
struct Image {
  int32_t width = 0;
  int32_t height = 0;
  PixelBuffer pixels;
  ImageMetadata metadata;
  int64_t fileBytes = -1;  // the size of the file or stream read (ReadImageFile); -1 unknown
};

// Told the pixels done of a decode or encode (whole rows) now and then;
// report may be null.
struct RowProgress {
  void (*report)(void* context, int64_t done, int64_t total) = nullptr;
  void* context = nullptr;
  void operator()(int64_t done, int64_t total) const {
    if (report != nullptr) report(context, done, total);
  }
};

enum class IoError {
  kNone,
  kOpen,         // the file cannot be opened or read (missing, a directory, no permission)
  kUnsupported,  // not a PNG, JPEG, BMP or GIF file
  kCorrupt,      // damaged, truncated or otherwise undecodable data
  kTooLarge,     // width x height does not fit a signed 32-bit count
  kNoMemory,     // the pixels cannot be allocated
  kWrite,        // writing the output failed
};

struct IoStatus {
  IoError error = IoError::kNone;
  std::string reason;  // short, lower case, without the file name
  bool ok() const { return error == IoError::kNone; }
};

IoStatus Failure(IoError error, std::string reason);

// Largest pixel count an image may have: the library's sizes are signed 32-bit.
constexpr int64_t kMaxPixels = INT32_MAX;

// Decodes the first image of the file at path ("-": standard input) into
// *image (replacing it). Input that cannot be seeked (a pipe, a terminal) is
// read into memory first. The dimensions are read and checked against
// maxPixels (at most kMaxPixels), and against what the file's size can hold
// (each format has a floor of compressed bytes per pixel; arithmetic-coded
// JPEG has none), before any pixel memory is allocated; every chunk or block
// is checked to lie within the file before it is read. A JPEG whose data
// ends early is refused unless allowTruncated (then the rest is gray, and a
// warning says so). On failure *image is left empty.
IoStatus ReadImageFile(const std::string& path, Image* image, int64_t maxPixels = kMaxPixels,
                       RowProgress progress = RowProgress(), bool allowTruncated = false);

// The same for a file's bytes already in memory.
IoStatus ReadImageMemory(const void* data, size_t size, Image* image,
                         int64_t maxPixels = kMaxPixels, RowProgress progress = RowProgress(),
                         bool allowTruncated = false);

// Reads the palette of an indexed (palette-type) PNG file as 0xAARRGGBB
// entries, alpha taken from its tRNS chunk (255 where it has none).
IoStatus ReadPngPalette(const std::string& path, std::vector<uint32_t>* palette);

// How hard the indexed PNG writer works for a smaller file.
enum class PngFilterSearch {
  kNone,        // rows unfiltered, the palette in the given order: one deflate call
  kPredicted,   // rows unfiltered, and also filtered where a level-1 trial of both
                // promises a gain; the smaller stream is kept
  kExhaustive,  // every layout of rows and palette deflated in full; the smallest is kept
};

constexpr int kPngFastLevel = 1;      // libdeflate's fastest
constexpr int kPngDefaultLevel = 10;  // its first level of near-optimal parsing
constexpr int kPngMaxLevel = 12;

struct PngCompression {
  int level = kPngDefaultLevel;  // libdeflate's compression level, 0 (stored) to 12
  PngFilterSearch search = PngFilterSearch::kPredicted;
  // The palette in the given order (a palette file's). Otherwise its entries
  // are renumbered for the image data: those below alpha 255 first, so that
  // tRNS stays short, then the rest; the pixels keep their colors.
  bool keepPaletteOrder = false;
};

// Writes an indexed PNG to an open stream: rows[y] points at width index
// bytes of picture row y (top first); palette holds 1 to 256 entries
// 0xAARRGGBB. The bit depth is the smallest of 1, 2, 4, 8 that holds the
// palette; tRNS is written only when an entry is not fully opaque. metadata
// (may be null) adds its chunks: sRGB or else iCCP, gAMA, cHRM, pHYs, text.
// The stream is flushed but not closed; a failed write reports its errno text.
IoStatus WritePngIndexed(std::FILE* out, int32_t width, int32_t height, const uint8_t* const* rows,
                         const std::vector<uint32_t>& palette,
                         const ImageMetadata* metadata = nullptr,
                         RowProgress progress = RowProgress(),
                         const PngCompression& compression = PngCompression());

// Writes an indexed GIF (GIF89a) to an open stream: rows and palette as for
// WritePngIndexed; the first entry of alpha 0, if any, is the transparent
// one. Each side at most 65535 (kTooLarge beyond). Flushed, not closed.
IoStatus WriteGifIndexed(std::FILE* out, int32_t width, int32_t height, const uint8_t* const* rows,
                         const std::vector<uint32_t>& palette,
                         RowProgress progress = RowProgress());

// Writes image as an 8-bit truecolor PNG: RGB when every pixel is opaque,
// RGBA otherwise. The stream is flushed but not closed.
IoStatus WritePngTruecolor(std::FILE* out, const Image& image);

// Internal decoders, one per library; the stream is positioned at the start
// and fileSize is its length in bytes, -1 when unknown (a pipe).
IoStatus ReadPng(std::FILE* in, int64_t fileSize, int64_t maxPixels, RowProgress progress,
                 Image* image);
IoStatus ReadJpeg(std::FILE* in, int64_t fileSize, int64_t maxPixels, bool allowTruncated,
                  RowProgress progress, Image* image);
IoStatus ReadBmpOrGif(std::FILE* in, int64_t fileSize, bool gif, int64_t maxPixels, Image* image);

// kCorrupt when either side is below 1, kTooLarge when width x height is more
// than maxPixels; allocates nothing.
IoStatus CheckDimensions(int64_t width, int64_t height, int64_t maxPixels = kMaxPixels);

// Allocates width x height uninitialized pixels (and spareBytes beyond them,
// see PixelBuffer::Allocate) after checking both; reports kTooLarge or
// kNoMemory instead of throwing.
IoStatus AllocatePixels(int64_t width, int64_t height, Image* image, int64_t maxPixels = kMaxPixels,
                        size_t spareBytes = 0);

#ifdef MQX_TOOLS_TESTING
namespace testing {
// Fills every pixel buffer AllocatePixels obtains, and every block the test
// build of stb_image allocates, with byte (-1, the default: leaves them as
// malloc gives them), so that a harness can tell the pixels a decoder wrote
// from the ones it skipped.
void FillNewPixels(int byte);
}  // namespace testing
#endif

}  // namespace mqxio

#endif
