// Walking the chunks of a PNG in memory, and joining its image data.
#include "png_chunks.h"

#include <libdeflate.h>

#include <cstring>
#include <new>

namespace mqxio {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFFu;  // the format's 31-bit limit

uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void PutBe32(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

constexpr uint32_t Tag(const char (&name)[5]) {
  return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 |
         uint32_t(uint8_t(name[2])) << 8 | uint32_t(uint8_t(name[3]));
}

// Appends a chunk of type and data with its length and CRC.
void AppendChunk(std::vector<uint8_t>* out, const char (&type)[5], const uint8_t* data,
                 uint32_t length) {
  uint8_t head[8];
  PutBe32(length, head);
  std::memcpy(head + 4, type, 4);
  uint32_t crc = libdeflate_crc32(0, head + 4, 4);
  crc = libdeflate_crc32(crc, data, length);
  uint8_t tail[4];
  PutBe32(crc, tail);
  out->insert(out->end(), head, head + 8);
  out->insert(out->end(), data, data + length);
  out->insert(out->end(), tail, tail + 4);
}

// A zlib stream of no data: header, one empty final fixed block, Adler-32 of nothing.
constexpr uint8_t kEmptyZlib[8] = {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};

}  // namespace

bool WalkPngChunks(const uint8_t* file, size_t size, PngChunks* chunks) {
  chunks->idat.clear();
  chunks->idatBytes = 0;
  chunks->stream.clear();
  if (size < sizeof kSignature || std::memcmp(file, kSignature, sizeof kSignature) != 0) {
    return false;
  }
  try {
    chunks->stream.reserve(256);
    chunks->stream.insert(chunks->stream.end(), kSignature, kSignature + sizeof kSignature);
    enum { kBeforeIdat, kInIdat, kAfterIdat } where = kBeforeIdat;
    for (size_t at = sizeof kSignature;;) {
      // Length, type, data and CRC must lie within the file.
      if (size - at < 12) return false;
      const uint32_t length = Be32(file + at);
      if (length > kMaxChunkLength || size - at - 12 < length) return false;
      const uint8_t* type = file + at + 4;
      const uint8_t* data = type + 4;
      const uint32_t tag = Be32(type);
      if (libdeflate_crc32(0, type, size_t{length} + 4) != Be32(data + length)) return false;
      const bool first = at == sizeof kSignature;
      if (first != (tag == Tag("IHDR"))) return false;
      if (tag == Tag("IHDR")) {
        if (length != 13) return false;
        chunks->width = Be32(data);
        chunks->height = Be32(data + 4);
        chunks->depth = data[8];
        chunks->colorType = data[9];
        chunks->compression = data[10];
        chunks->filterMethod = data[11];
        chunks->interlace = data[12];
        uint8_t tiny[13];
        std::memcpy(tiny, data, 13);
        PutBe32(1, tiny);
        PutBe32(1, tiny + 4);
        AppendChunk(&chunks->stream, "IHDR", tiny, 13);
      } else if (tag == Tag("IDAT")) {
        if (where == kAfterIdat) return false;  // a second run of image data
        if (where == kBeforeIdat) AppendChunk(&chunks->stream, "IDAT", kEmptyZlib, 8);
        where = kInIdat;
        chunks->idat.push_back(PngChunks::Span{at + 8, length});
        chunks->idatBytes += length;
      } else {
        if (where == kInIdat) where = kAfterIdat;
        chunks->stream.insert(chunks->stream.end(), file + at, data + length + 4);
        if (tag == Tag("IEND")) return where == kAfterIdat;
      }
      at += size_t{length} + 12;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
}

uint8_t* JoinIdatData(uint8_t* file, const PngChunks& chunks) {
  uint8_t* start = file + chunks.idat.front().offset;
  size_t joined = 0;
  for (const PngChunks::Span& span : chunks.idat) {
    // Each chunk's data moves down by the chunk framing skipped so far.
    if (start + joined != file + span.offset) {
      std::memmove(start + joined, file + span.offset, span.length);
    }
    joined += span.length;
  }
  return start;
}

}  // namespace mqxio
