// BMP and GIF (first frame) through stb_image. stb reads past the end of a
// file as zeros, so the file's own structure is checked for truncation first.
#include <stb/stb_image.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "image_io.h"

namespace mqxio {
namespace {

// stb computes 4 x width x height in an int.
constexpr int64_t kMaxStbPixels = INT32_MAX / 4;

uint32_t Le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t Le16(const unsigned char* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }

// An uncompressed BMP must hold its whole pixel array; compressed ones
// (RLE) carry no size that can be checked without decoding.
bool BmpIsTruncated(std::FILE* in, int64_t fileSize) {
  unsigned char h[30] = {0};
  if (std::fread(h, 1, sizeof h, in) != sizeof h) return true;
  const uint32_t offset = Le32(h + 10);
  const uint32_t headerSize = Le32(h + 14);
  int64_t width, height, bits, compression = 0;
  if (headerSize == 12) {
    width = Le16(h + 18);
    height = Le16(h + 20);
    bits = Le16(h + 24);
  } else {
    width = static_cast<int32_t>(Le32(h + 18));
    height = static_cast<int32_t>(Le32(h + 22));
    bits = Le16(h + 28);
    unsigned char c[4];
    if (std::fread(c, 1, 4, in) != 4) return true;
    compression = Le32(c);
  }
  if (compression != 0 && compression != 3 && compression != 6) return false;
  if (width < 0) width = -width;
  if (height < 0) height = -height;
  const int64_t stride = (width * bits + 31) / 32 * 4;
  return fileSize < int64_t{offset} + stride * height;
}

// LZW codes are at least one bit and stb's table holds at most 8192 strings,
// so one byte of image data yields at most 8 x 8192 pixels.
constexpr int64_t kMaxLzwPixelsPerByte = 8 * 8192;

// Walks the GIF block structure up to the end of the first image's data; a
// frame whose data is too short to cover it counts as truncated too.
bool GifIsTruncated(std::FILE* in, int64_t fileSize) {
  int64_t pos = 0;
  auto byte = [&]() -> int {
    ++pos;
    return std::fgetc(in);
  };
  auto skip = [&](int64_t n) {
    pos += n;
    return pos <= fileSize && std::fseek(in, static_cast<long>(pos), SEEK_SET) == 0;
  };
  int64_t dataBytes = 0;
  auto skipSubBlocks = [&]() {
    for (;;) {
      const int n = byte();
      if (n < 0) return false;
      if (n == 0) return true;
      dataBytes += n;
      if (!skip(n)) return false;
    }
  };
  if (!skip(10)) return true;
  const int flags = byte();
  if (flags < 0 || !skip(2)) return true;
  if ((flags & 0x80) && !skip(3 << ((flags & 7) + 1))) return true;
  for (;;) {
    const int block = byte();
    if (block == 0x21) {
      if (byte() < 0 || !skipSubBlocks()) return true;
    } else if (block == 0x2C) {
      unsigned char d[9];  // left, top, width, height, flags
      if (std::fread(d, 1, sizeof d, in) != sizeof d) return true;
      pos += sizeof d;
      const int64_t framePixels = int64_t{Le16(d + 4)} * Le16(d + 6);
      if ((d[8] & 0x80) && !skip(3 << ((d[8] & 7) + 1))) return true;
      dataBytes = 0;
      if (byte() < 0 || !skipSubBlocks() || pos > fileSize) return true;
      return dataBytes * kMaxLzwPixelsPerByte < framePixels;
    } else {
      return block < 0;  // the trailer or junk: stb gives its own error
    }
  }
}

}  // namespace

IoStatus ReadBmpOrGif(std::FILE* in, int64_t fileSize, bool gif, int64_t maxPixels, Image* image) {
  const char* name = gif ? "GIF" : "BMP";
  int width = 0, height = 0, components = 0;
  if (!stbi_info_from_file(in, &width, &height, &components)) {
    return Failure(IoError::kCorrupt,
                   std::string("corrupt ") + name + " (stb_image: " + stbi_failure_reason() + ")");
  }
  // Too large is the more useful answer for a header that is also truncated.
  IoStatus status = CheckDimensions(width, height, maxPixels);
  if (!status.ok()) return status;
  // stb sizes its 4-byte pixels in an int; it would refuse only after
  // allocating and clearing the canvas.
  if (int64_t{width} * height > kMaxStbPixels) {
    return Failure(IoError::kTooLarge, std::string("image of ") + std::to_string(width) + "x" +
                                           std::to_string(height) + " pixels too large for the " +
                                           name + " decoder (more than " +
                                           std::to_string(kMaxStbPixels) + " pixels)");
  }
  if (fileSize >= 0) {
    const bool truncated = gif ? GifIsTruncated(in, fileSize) : BmpIsTruncated(in, fileSize);
    std::rewind(in);
    if (truncated) return Failure(IoError::kCorrupt, std::string("truncated ") + name + " file");
  }

  unsigned char* rgba = stbi_load_from_file(in, &width, &height, &components, 4);
  if (rgba == nullptr) {
    const char* why = stbi_failure_reason();
    if (std::strcmp(why, "outofmem") == 0) {
      return Failure(IoError::kNoMemory, "not enough memory to decode the image");
    }
    if (std::strcmp(why, "too large") == 0) {
      return Failure(IoError::kTooLarge,
                     std::string("image too large for the ") + name + " decoder");
    }
    return Failure(IoError::kCorrupt, std::string("corrupt ") + name + " (stb_image: " + why + ")");
  }
  // stb allocates with malloc and hands the block over; its R, G, B, A bytes
  // become 0xAARRGGBB words in place, so no second copy of the image exists.
  image->pixels.Adopt(reinterpret_cast<uint32_t*>(rgba), size_t(width) * size_t(height));
  status = CheckDimensions(width, height, maxPixels);
  if (!status.ok()) return status;
  image->width = width;
  image->height = height;
  for (uint32_t& word : image->pixels) {
    unsigned char p[4];
    std::memcpy(p, &word, 4);
    word = uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  }
  return IoStatus();
}

}  // namespace mqxio
