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

// The fields of a BMP header the checks below need.
struct BmpHeader {
  int64_t offset = 0;             // of the pixel array
  int64_t headerSize = 0;         // 12 for the OS/2 core header, 40 or more otherwise
  int64_t width = 0, height = 0;  // height without its sign
  int64_t bits = 0, compression = 0;
};

bool ReadBmpHeader(std::FILE* in, BmpHeader* header) {
  unsigned char h[34] = {0};
  const size_t got = std::fread(h, 1, sizeof h, in);
  if (got < 26) return false;
  header->offset = static_cast<int32_t>(Le32(h + 10));  // stb reads it as an int
  header->headerSize = static_cast<int32_t>(Le32(h + 14));
  if (header->headerSize == 12) {
    header->width = Le16(h + 18);
    header->height = Le16(h + 20);
    header->bits = Le16(h + 24);
    return true;
  }
  if (got < sizeof h) return false;
  header->width = static_cast<int32_t>(Le32(h + 18));
  header->height = static_cast<int32_t>(Le32(h + 22));
  header->bits = Le16(h + 28);
  header->compression = Le32(h + 30);
  if (header->width < 0) header->width = -header->width;
  if (header->height < 0) header->height = -header->height;
  return true;
}

// The name of a compression stb cannot decode, "" for those it can (none,
// bit fields, alpha bit fields).
std::string UnsupportedCompression(const BmpHeader& h) {
  switch (h.compression) {
    case 0:
    case 3:
    case 6:
      return "";
    case 1:
      return "RLE8";
    case 2:
      return "RLE4";
    case 4:
      return "JPEG";
    case 5:
      return "PNG";
    default:
      return std::to_string(h.compression);
  }
}

// An uncompressed BMP must hold its whole pixel array; compressed ones
// (RLE) carry no size that can be checked without decoding.
bool BmpIsTruncated(const BmpHeader& h, int64_t fileSize) {
  if (h.compression != 0 && h.compression != 3 && h.compression != 6) return false;
  const int64_t stride = (h.width * h.bits + 31) / 32 * 4;
  // fileSize < offset + stride * height, by division: the header's fields are
  // the file's word, and their product need not fit 64 bits.
  if (fileSize < h.offset) return true;
  return stride != 0 && (fileSize - h.offset) / stride < h.height;
}

// stb reads a palette image's colors from between the header and the pixel
// array, but looks every index up in a table of 256 of which it only filled
// that many: an index past them, or a palette that does not even start
// before the pixels, would give uninitialized colors. Such a file is refused;
// where the palette is shorter than the indexes can reach, the pixels are
// scanned for one past it. false and a reason when refused.
bool BmpIndexesFitPalette(std::FILE* in, const BmpHeader& h, const char** reason) {
  if (h.bits != 1 && h.bits != 4 && h.bits != 8) return true;  // stb refuses other depths
  // stb's own count of entries, which are 3 bytes in a core header, 4 otherwise.
  const int64_t entries =
      h.headerSize == 12 ? (h.offset - 14 - 24) / 3 : (h.offset - 14 - h.headerSize) / 4;
  if (entries < 1) {
    *reason = "no room for a palette before the pixels";
    return false;
  }
  if (entries >= (int64_t{1} << h.bits)) return true;
  if (std::fseek(in, static_cast<long>(h.offset), SEEK_SET) != 0) {
    *reason = "pixel data out of reach";
    return false;
  }
  const int64_t rowBytes = (h.width * h.bits + 7) / 8;
  const int64_t stride = (rowBytes + 3) / 4 * 4;
  const int lastBits = static_cast<int>((h.width * h.bits - 1) % 8) + 1;  // used in the last byte
  const uint32_t mask = (1u << h.bits) - 1;
  unsigned char chunk[65536];
  size_t have = 0, at = 0;
  for (int64_t y = 0; y < h.height; ++y) {
    for (int64_t b = 0; b < stride; ++b) {
      if (at == have) {
        have = std::fread(chunk, 1, sizeof chunk, in);
        at = 0;
        if (have == 0) return true;  // stb reads zeros past the end, index 0
      }
      const uint32_t byte = chunk[at++];
      if (b >= rowBytes) continue;  // row padding
      const int used = b + 1 == rowBytes ? lastBits : 8;
      for (int shift = 8 - static_cast<int>(h.bits); shift >= 8 - used;
           shift -= static_cast<int>(h.bits)) {
        if (((byte >> shift) & mask) >= entries) {
          *reason = "a pixel index past the palette";
          return false;
        }
      }
    }
  }
  return true;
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
      // dataBytes * kMaxLzwPixelsPerByte < framePixels, by division.
      return dataBytes < (framePixels + kMaxLzwPixelsPerByte - 1) / kMaxLzwPixelsPerByte;
    } else {
      return block < 0;  // the trailer or junk: stb gives its own error
    }
  }
}

}  // namespace

IoStatus ReadBmpOrGif(std::FILE* in, int64_t fileSize, bool gif, int64_t maxPixels, Image* image) {
  const char* name = gif ? "GIF" : "BMP";
  int width = 0, height = 0, components = 0;
  if (!gif) {
    // stb calls these "unknown image type": name what the file holds.
    BmpHeader header;
    if (ReadBmpHeader(in, &header)) {
      const std::string compression = UnsupportedCompression(header);
      if (!compression.empty()) {
        return Failure(IoError::kUnsupported, "unsupported BMP compression (" + compression + ")");
      }
    }
    std::rewind(in);
  }
  if (!stbi_info_from_file(in, &width, &height, &components)) {
    return Failure(IoError::kCorrupt,
                   std::string("corrupt ") + name + " (stb_image: " + stbi_failure_reason() + ")");
  }
  // A BMP stored top-down has a negative height, which stb reports as it
  // stands (and flips when it loads).
  const int64_t rows = height < 0 ? -int64_t{height} : height;
  // Too large is the more useful answer for a header that is also truncated.
  IoStatus status = CheckDimensions(width, rows, maxPixels);
  if (!status.ok()) return status;
  // stb sizes its 4-byte pixels in an int; it would refuse only after
  // allocating and clearing the canvas.
  if (width > kMaxStbPixels / rows) {
    return Failure(IoError::kTooLarge, std::string("image of ") + std::to_string(width) + "x" +
                                           std::to_string(rows) + " pixels too large for the " +
                                           name + " decoder (more than " +
                                           std::to_string(kMaxStbPixels) + " pixels)");
  }
  // stb draws a GIF's first frame on a canvas of its logical screen (three
  // buffers of it), however small the frame: the file must be able to
  // encode that many pixels, at the rate LZW data can reach at most.
  if (gif && fileSize >= 0 && (int64_t{width} * rows - 1) / kMaxLzwPixelsPerByte >= fileSize) {
    return Failure(IoError::kCorrupt,
                   "corrupt GIF (" + std::to_string(fileSize) + " bytes cannot hold a screen of " +
                       std::to_string(width) + "x" + std::to_string(rows) + " pixels)");
  }
  if (gif) {
    const bool truncated = fileSize >= 0 && GifIsTruncated(in, fileSize);
    std::rewind(in);
    if (truncated) return Failure(IoError::kCorrupt, "truncated GIF file");
  } else {
    BmpHeader header;
    const char* reason = nullptr;
    if (!ReadBmpHeader(in, &header)) return Failure(IoError::kCorrupt, "truncated BMP file");
    if (fileSize >= 0 && BmpIsTruncated(header, fileSize)) {
      return Failure(IoError::kCorrupt, "truncated BMP file");
    }
    if (!BmpIndexesFitPalette(in, header, &reason)) {
      return Failure(IoError::kCorrupt, std::string("corrupt BMP (") + reason + ")");
    }
    std::rewind(in);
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
