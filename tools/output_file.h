// Writing the reduced image to its output: an indexed PNG (libpng) or GIF
// (giflib) through AtomicOutput, or a BMP through the library's
// VRAMSaveFileBMPW, which replaces the file by the same policy itself.
#ifndef MQX_TOOLS_OUTPUT_FILE_H
#define MQX_TOOLS_OUTPUT_FILE_H

#include <cstdint>
#include <string>

#include "imageio/atomic_output.h"
#include "imageio/image_io.h"
#include "options.h"
#include "reduce/progress.h"
#include "reduce/reduce_image.h"

namespace mqxtool {

class OutputFile {
 public:
  // path "-" is standard output; format kPng, kBmp or kGif.
  OutputFile(std::string path, Format format) : path_(std::move(path)), format_(format) {}

  // Fails early when the output cannot be written, before the work; a PNG's
  // temporary is created here.
  mqxio::IoStatus Claim();

  // Writes result (a BMP at bits per pixel 1, 4 or 8; a PNG with the chunks
  // of metadata, which may be null, compressed as compression says; a GIF)
  // and makes it the output. Returns an exit code, having reported any
  // failure.
  int Write(const ReduceResult& result, int32_t bits, const mqxio::ImageMetadata* metadata,
            const mqxio::PngCompression& compression, Progress* progress);

  // With a limit of 0 or more, Write makes the output only when it is
  // smaller than limit bytes; otherwise it reports so, writes nothing and
  // returns kExitNotSmaller (--skip-if-larger).
  void LimitSize(int64_t limit) { limit_ = limit; }

 private:
  int WriteBmp(const ReduceResult& result, int32_t bits, Progress* progress);
  int WriteStream(const ReduceResult& result, const mqxio::ImageMetadata* metadata,
                  const mqxio::PngCompression& compression, Progress* progress);

  int NotSmaller(int64_t bytes);

  std::string path_;
  Format format_;
  AtomicOutput stream_;  // PNG and GIF
  int64_t limit_ = -1;
};

}  // namespace mqxtool

#endif
