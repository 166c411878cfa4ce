// The host's own decoder for the common PNGs: 8-bit and smaller samples,
// not interlaced, with a sound chunk structure. It inflates the image data
// in one call of libdeflate straight into the pixel buffer and undoes the
// filters row by row into pixels; libpng still reads every other chunk, so
// metadata, palette and transparency are exactly as libpng gives them. Any
// file it does not take, or in which anything is amiss, goes to libpng whole,
// which then decodes it or reports its fault as before.
#ifndef MQX_TOOLS_PNG_FAST_H
#define MQX_TOOLS_PNG_FAST_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "image_io.h"
#include "png_rows.h"

namespace mqxio {

// What libpng makes of the chunks of a PNG other than its image data.
struct PngChunkReading {
  int depth = 0, colorType = 0, interlace = 0;
  PngPixelFormat format;  // palette and tRNS, as libpng's expansion uses them
};

// libpng's reading of stream, a PNG as PngChunks::stream holds it: the
// header, palette, transparency and metadata as the libpng decoder would
// give them for the file it stands for. False when libpng fails on it.
bool ReadPngChunks(const uint8_t* stream, size_t size, PngChunkReading* reading,
                   ImageMetadata* metadata);

// The PNG decoder of libpng alone, as ReadPng (image_io.h) for a file the
// fast decoder does not take.
IoStatus ReadPngWithLibpng(std::FILE* in, int64_t fileSize, int64_t maxPixels, RowProgress progress,
                           Image* image);

// Decodes the PNG in file[0, size) into *image; file is ours to overwrite.
// False, with *image empty, when libpng is to decode the file instead.
bool DecodePngFast(uint8_t* file, size_t size, int64_t maxPixels, RowProgress progress,
                   Image* image);

}  // namespace mqxio

#endif
