// Opening an image file, recognising its format by its first bytes, and
// handing it to the decoder of that format.
#include "image_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "large_memory.h"

namespace mqxio {

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : words_(std::exchange(other.words_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      blockBytes_(std::exchange(other.blockBytes_, 0)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  if (this != &other) {
    Clear();
    words_ = std::exchange(other.words_, nullptr);
    count_ = std::exchange(other.count_, 0);
    blockBytes_ = std::exchange(other.blockBytes_, 0);
  }
  return *this;
}

PixelBuffer::~PixelBuffer() { Clear(); }

bool PixelBuffer::Allocate(size_t count, size_t spareBytes) {
  Clear();
  if (count == 0) return true;
  if (count > (SIZE_MAX - spareBytes) / sizeof(uint32_t)) return false;
  const size_t bytes = count * sizeof(uint32_t) + spareBytes;
  // Untouched pages of a large block are never backed.
  words_ = static_cast<uint32_t*>(AllocateLarge(bytes));
  if (words_ == nullptr) return false;
  count_ = count;
  blockBytes_ = bytes;
  return true;
}

void PixelBuffer::Adopt(uint32_t* words, size_t count) {
  Clear();
  words_ = words;
  count_ = words != nullptr ? count : 0;
}

void PixelBuffer::Clear() {
  if (blockBytes_ != 0) {
    ReleaseLarge(words_, blockBytes_);
  } else {
    std::free(words_);
  }
  words_ = nullptr;
  count_ = 0;
  blockBytes_ = 0;
}

IoStatus Failure(IoError error, std::string reason) {
  IoStatus status;
  status.error = error;
  status.reason = std::move(reason);
  return status;
}

IoStatus CheckDimensions(int64_t width, int64_t height, int64_t maxPixels) {
  if (width < 1 || height < 1) return Failure(IoError::kCorrupt, "image has no pixels");
  maxPixels = std::min(maxPixels, kMaxPixels);
  // By division, so that no product is formed before it is known to fit.
  if (width > maxPixels || height > maxPixels || width > maxPixels / height) {
    const std::string size = "image of " + std::to_string(width) + "x" + std::to_string(height);
    if (maxPixels < kMaxPixels) {
      return Failure(IoError::kTooLarge, size + " pixels is too large (more than " +
                                             std::to_string(maxPixels) +
                                             " pixels, the limit of --max-pixels; 0 for none)");
    }
    return Failure(IoError::kTooLarge, size + " pixels is too large (more than " +
                                           std::to_string(maxPixels) + " pixels)");
  }
  return IoStatus();
}

#ifdef MQX_TOOLS_TESTING
// Also read by the test build of stb_image, for the blocks it allocates.
extern "C" int mqx_testing_new_pixel_fill;
int mqx_testing_new_pixel_fill = -1;
namespace testing {
void FillNewPixels(int byte) { mqx_testing_new_pixel_fill = byte; }
}  // namespace testing
#endif

IoStatus AllocatePixels(int64_t width, int64_t height, Image* image, int64_t maxPixels,
                        size_t spareBytes) {
  IoStatus status = CheckDimensions(width, height, maxPixels);
  if (!status.ok()) return status;
  if (!image->pixels.Allocate(static_cast<size_t>(width * height), spareBytes)) {
    return Failure(IoError::kNoMemory, "not enough memory for " + std::to_string(width) + "x" +
                                           std::to_string(height) + " pixels");
  }
#ifdef MQX_TOOLS_TESTING
  if (mqx_testing_new_pixel_fill >= 0) {
    std::memset(image->pixels.data(), mqx_testing_new_pixel_fill, image->pixels.size() * 4);
  }
#endif
  image->width = static_cast<int32_t>(width);
  image->height = static_cast<int32_t>(height);
  return IoStatus();
}

namespace {

enum class Format { kUnknown, kPng, kJpeg, kBmp, kGif };

Format Sniff(const unsigned char* head, size_t length) {
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (length >= 8 && std::memcmp(head, kPng, 8) == 0) return Format::kPng;
  if (length >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return Format::kJpeg;
  if (length >= 2 && head[0] == 'B' && head[1] == 'M') return Format::kBmp;
  if (length >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0)) {
    return Format::kGif;
  }
  return Format::kUnknown;
}

// Opens path for reading; a directory is refused with a reason. *seekable
// tells a regular file (whose size is *size) from a pipe or device.
IoStatus OpenForReading(const std::string& path, std::FILE** file, int64_t* size, bool* seekable) {
  std::FILE* in = nullptr;
  if (path == "-") {
    in = stdin;
  } else {
    in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return Failure(IoError::kOpen, std::strerror(errno));
  }
  struct stat info;
  if (fstat(fileno(in), &info) != 0) {
    const int error = errno;
    if (in != stdin) std::fclose(in);
    return Failure(IoError::kOpen, std::strerror(error));
  }
  if (S_ISDIR(info.st_mode)) {
    if (in != stdin) std::fclose(in);
    return Failure(IoError::kOpen, "is a directory");
  }
  *file = in;
  *seekable = S_ISREG(info.st_mode);
  *size = *seekable ? static_cast<int64_t>(info.st_size) : -1;
  return IoStatus();
}

// Reads the rest of in into memory, for input that cannot be seeked.
IoStatus ReadAll(std::FILE* in, std::vector<unsigned char>* bytes) {
  constexpr size_t kChunk = 1 << 20;
  // No image of kMaxPixels takes more than 8 bytes a pixel (uncompressed
  // 16-bit RGBA): a longer stream is refused rather than held in memory.
  constexpr size_t kMaxBytes = 8 * static_cast<size_t>(kMaxPixels) + kChunk;
  for (;;) {
    const size_t at = bytes->size();
    if (at >= kMaxBytes) return Failure(IoError::kTooLarge, "input stream too long");
    try {
      bytes->resize(at + kChunk);
    } catch (const std::bad_alloc&) {
      return Failure(IoError::kNoMemory, "not enough memory to read the input");
    }
    const size_t got = std::fread(bytes->data() + at, 1, kChunk, in);
    bytes->resize(at + got);
    if (got < kChunk) {
      if (std::ferror(in)) return Failure(IoError::kOpen, std::strerror(errno));
      return IoStatus();
    }
  }
}

// Decodes the open, seekable stream in of size bytes; leaves it open.
IoStatus ReadStream(std::FILE* in, int64_t size, int64_t maxPixels, RowProgress progress,
                    bool allowTruncated, Image* image) {
  unsigned char head[8] = {0};
  const size_t got = std::fread(head, 1, sizeof head, in);
  if (std::ferror(in)) return Failure(IoError::kOpen, std::strerror(errno));
  const Format format = Sniff(head, got);
  std::rewind(in);
  IoStatus status;
  switch (format) {
    case Format::kPng:
      status = ReadPng(in, size, maxPixels, progress, image);
      break;
    case Format::kJpeg:
      status = ReadJpeg(in, size, maxPixels, allowTruncated, progress, image);
      break;
    case Format::kBmp:
    case Format::kGif:
      status = ReadBmpOrGif(in, size, format == Format::kGif, maxPixels, image);
      break;
    case Format::kUnknown:
      status = got == 0 ? Failure(IoError::kCorrupt, "file is empty")
                        : Failure(IoError::kUnsupported,
                                  "unsupported image format (expected PNG, JPEG, BMP or GIF)");
      break;
  }
  // A failed decode may have filled part of the pixels: none of them is kept.
  if (!status.ok()) *image = Image();
  return status;
}

}  // namespace

IoStatus ReadImageFile(const std::string& path, Image* image, int64_t maxPixels,
                       RowProgress progress, bool allowTruncated) {
  *image = Image();
  std::FILE* in = nullptr;
  int64_t size = -1;
  bool seekable = false;
  IoStatus status = OpenForReading(path, &in, &size, &seekable);
  if (!status.ok()) return status;
  if (seekable) {
    status = ReadStream(in, size, maxPixels, progress, allowTruncated, image);
  } else {
    // The decoders look at the first bytes and start again; a pipe cannot.
    std::vector<unsigned char> bytes;
    status = ReadAll(in, &bytes);
    size = static_cast<int64_t>(bytes.size());
    if (status.ok())
      status =
          ReadImageMemory(bytes.data(), bytes.size(), image, maxPixels, progress, allowTruncated);
  }
  if (status.ok()) image->fileBytes = size;
  if (in != stdin) std::fclose(in);
  return status;
}

IoStatus ReadImageMemory(const void* data, size_t size, Image* image, int64_t maxPixels,
                         RowProgress progress, bool allowTruncated) {
  *image = Image();
  if (size == 0) return Failure(IoError::kCorrupt, "file is empty");
  // The decoders read through stdio; a read-only memory stream serves them
  // without copying the bytes.
  std::FILE* in = fmemopen(const_cast<void*>(data), size, "rb");
  if (in == nullptr) return Failure(IoError::kNoMemory, std::strerror(errno));
  const IoStatus status =
      ReadStream(in, static_cast<int64_t>(size), maxPixels, progress, allowTruncated, image);
  std::fclose(in);
  return status;
}

}  // namespace mqxio
