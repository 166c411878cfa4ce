// Reading --palette files: GIMP .gpl text, or the PLTE/tRNS of an indexed PNG.
#include "palette_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace mqxtool {

using mqxio::Failure;
using mqxio::IoError;
using mqxio::IoStatus;

IoStatus ParseGpl(const std::string& text, std::vector<uint32_t>* palette) {
  palette->clear();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (number == 1) {
      if (line.rfind("GIMP Palette", 0) != 0) {
        return Failure(IoError::kUnsupported,
                       "not a GIMP palette (first line is not \"GIMP Palette\")");
      }
      continue;
    }
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    if (line.rfind("Name:", first) == first || line.rfind("Columns:", first) == first) continue;
    std::istringstream fields(line);
    long channel[3];
    for (long& c : channel) {
      if (!(fields >> c) || c < 0 || c > 255) {
        return Failure(IoError::kCorrupt, "line " + std::to_string(number) +
                                              ": expected three values 0 to 255 (red green blue)");
      }
    }
    if (palette->size() == 256) return Failure(IoError::kCorrupt, "more than 256 colors");
    palette->push_back(0xFF000000u | static_cast<uint32_t>(channel[0]) << 16 |
                       static_cast<uint32_t>(channel[1]) << 8 | static_cast<uint32_t>(channel[2]));
  }
  if (number == 0) return Failure(IoError::kCorrupt, "file is empty");
  if (palette->empty()) return Failure(IoError::kCorrupt, "palette has no colors");
  return IoStatus();
}

IoStatus ReadPaletteFile(const std::string& path, std::vector<uint32_t>* palette) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return Failure(IoError::kOpen, std::strerror(errno));
  std::string text;
  char chunk[4096];
  size_t got;
  // A palette is small; anything past 1 MiB is not one.
  while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0 && text.size() < (1u << 20)) {
    text.append(chunk, got);
  }
  const bool failed = std::ferror(in) != 0;
  const int saved = errno;
  std::fclose(in);
  if (failed)
    return Failure(IoError::kOpen, saved == EISDIR ? "is a directory" : std::strerror(saved));
  if (text.size() >= 8 && std::memcmp(text.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
    return mqxio::ReadPngPalette(path, palette);
  }
  if (text.rfind("GIMP Palette", 0) == 0) return ParseGpl(text, palette);
  if (text.empty()) return Failure(IoError::kCorrupt, "file is empty");
  return Failure(IoError::kUnsupported,
                 "not a palette (expected a GIMP .gpl file or an indexed PNG)");
}

}  // namespace mqxtool
