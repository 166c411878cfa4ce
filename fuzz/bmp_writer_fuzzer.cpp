// Fuzzes VRAMSaveFileBMPW in a private temporary folder: a written file holds
// exactly the model's bytes and nothing else is left beside it; every failure
// (bad arguments, bad or unusable paths, refused memory) creates nothing and
// leaves an existing file as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame/scratch.h"
#include "mqxReduce.h"
#include "reference/bmp.h"
#include "support/fuzz_buffers.h"
#include "support/fuzz_input.h"
#include "support/fuzz_level.h"

using mqxfuzz::Buffer;
using mqxfuzz::FuzzInput;
namespace fs = std::filesystem;

namespace {

// The folder every input writes into, emptied after each input and removed
// when the process ends.
const fs::path& Folder() {
  static const fs::path folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/mqx-bmp-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) std::abort();
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(Folder(), ignored);
    });
    return fs::path(name.data());
  }();
  return folder;
}

std::vector<fs::path> Entries() {
  std::vector<fs::path> names;
  for (const auto& e : fs::directory_iterator(Folder())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A file name of 1 to 12 characters from a safe alphabet with some non-ASCII
// ones, as UTF-16 units and as the UTF-8 name it should get on disk. When
// broken is set, one unpaired surrogate goes in somewhere.
void MakeName(FuzzInput& in, bool broken, std::u16string& units, std::string& utf8) {
  static const char kAscii[] = "abcdefghijklmnopqrstuvwxyz0123456789_-.";
  const int length = 1 + in.Byte() % 12;
  for (int i = 0; i < length; ++i) {
    const uint8_t pick = in.Byte();
    uint32_t cp;
    switch (pick % 8) {
      case 0:
        cp = 0xE9;
        break;  // é: two UTF-8 bytes
      case 1:
        cp = 0x65E5;
        break;  // 日: three
      case 2:
        cp = 0x1F600;
        break;  // an emoji: a surrogate pair, four bytes
      default:
        cp = static_cast<uint8_t>(kAscii[pick % (sizeof kAscii - 1)]);
        break;
    }
    if (cp >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(cp);
    }
    AppendUtf8(utf8, cp);
  }
  if (utf8 == "." || utf8 == "..") {  // never name the folder or its parent
    units += u'x';
    utf8 += 'x';
  }
  if (broken) {
    const char16_t lone =
        in.Bit() ? char16_t{0xD800} + in.Byte() % 0x400 : char16_t{0xDC00} + in.Byte();
    units.insert(in.Byte() % (units.size() + 1), 1, lone);
  }
}

std::u16string Widen(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  mqxfuzz::ForceLevelFor(size);
  FuzzInput in(data, size);
  const uint8_t op = in.Byte();
  const uint8_t failure = (op & 0x70) == 0 ? 1 + op % 7 : 0;  // one input in eight fails
  static const int32_t kDepths[] = {1, 4, 8};
  int32_t width = in.Range(1, 40), height = in.Range(1, 8);
  int32_t depth = kDepths[in.Byte() % 3];

  std::u16string name16;
  std::string name8;
  MakeName(in, failure == 4, name16, name8);
  std::u16string path = Widen(Folder().string()) + u'/' + name16;
  switch (failure) {
    case 1: {  // sizes below 1 or too large for the format's 32-bit fields
      static const int32_t kBad[] = {0, -1, INT32_MIN, INT32_MAX, 1 << 30};
      if (in.Byte() < 0x40) {  // the shared table of extreme sizes
        in.RefusedExtremeSize(
            [depth](mqxtest::SizePair p) { return !mqxtest::BmpFits(p.width, p.height, depth); },
            width, height);
      } else if (in.Bit()) {
        width = kBad[in.Byte() % 5];
        if (width > 0) height = 4;
      } else {
        height = kBad[in.Byte() % 5];
        if (height > 0) width = 1 << 16;
      }
      break;
    }
    case 2: {
      static const int32_t kBad[] = {0, 2, 3, 16, 24, 32, -8, -1, INT32_MIN};
      depth = kBad[in.Byte() % 9];
      break;
    }
    case 5:  // a folder stands at the path
      fs::create_directory(Folder() / fs::u8path(name8));
      break;
    case 6:  // the parent folder does not exist
      path = Widen(Folder().string()) + u"/missing/" + name16;
      break;
    default:
      break;
  }
  const bool sized = failure != 1;
  const int32_t colors = depth == 1 || depth == 4 || depth == 8 ? 1 << depth : 2;
  const std::size_t stride = sized ? static_cast<std::size_t>((width * 8 + 31) / 32 * 4) : 1;
  Buffer<uint8_t> src(sized ? stride * height : 4);
  in.Fill(src.data(), src.size());
  if (in.Bit() && (depth == 1 || depth == 4)) {  // indexes in range, as callers give them
    for (std::size_t i = 0; i < src.size(); ++i) src[i] &= (1 << depth) - 1;
  }
  Buffer<uint32_t> table(colors);
  in.Fill(table.data(), table.bytes());

  // Sometimes a file is already at the path: it must be replaced whole on
  // success and survive every failure byte for byte.
  const fs::path target = Folder() / fs::u8path(name8);
  std::vector<uint8_t> existing;
  if (failure != 4 && failure != 5 && failure != 6 && in.Bit()) {
    existing.resize(in.Range(0, 200));
    in.Fill(existing.data(), existing.size());
    std::ofstream(target, std::ios::binary)
        .write(reinterpret_cast<const char*>(existing.data()), existing.size());
  }
  const auto entriesBefore = Entries();
  const auto srcBefore = src.Snapshot();
  const auto tableBefore = table.Snapshot();

  if (failure == 7) mqx::testing::FailAllocationsAfter(0);
  const mqxChar16* pathArg =
      failure == 3 ? nullptr : reinterpret_cast<const mqxChar16*>(path.c_str());
  const int32_t got = VRAMSaveFileBMPW(pathArg, src.data(), width, height, table.data(), depth);
  mqx::testing::FailAllocationsAfter(-1);
  FUZZ_CHECK(mqx::testing::LiveScratchBlocks() == 0, "VRAMSaveFileBMPW leaked scratch memory");
  FUZZ_CHECK(src.Equals(srcBefore) && src.GuardsIntact(), "VRAMSaveFileBMPW changed its rows");
  FUZZ_CHECK(table.Equals(tableBefore) && table.GuardsIntact(),
             "VRAMSaveFileBMPW changed its table");

  if (failure != 0) {
    FUZZ_CHECK(got == 0, "VRAMSaveFileBMPW returned %d (failure kind %d, %d x %d, depth %d)", got,
               failure, width, height, depth);
    FUZZ_CHECK(Entries() == entriesBefore, "a failed VRAMSaveFileBMPW left files behind (kind %d)",
               failure);
    if (!existing.empty() || fs::is_regular_file(target)) {
      FUZZ_CHECK(ReadFile(target) == existing, "a failed VRAMSaveFileBMPW changed the old file");
    }
  } else {
    FUZZ_CHECK(got == 1, "VRAMSaveFileBMPW(%d x %d, depth %d) returned %d", width, height, depth,
               got);
    const auto entries = Entries();
    FUZZ_CHECK(entries.size() == 1 && entries[0] == fs::u8path(name8),
               "expected only %s in the folder, found %zu entries", name8.c_str(), entries.size());
    const auto bytes = ReadFile(target);
    const auto want = mqxref::BmpFileBytes(src.data(), width, height, table.data(), depth);
    FUZZ_CHECK(!want.empty() && bytes == want, "file of %zu bytes differs from the model's %zu",
               bytes.size(), want.size());
    // The header's size field agrees with the file.
    const uint32_t fileSize = bytes[2] | bytes[3] << 8 | bytes[4] << 16 | uint32_t{bytes[5]} << 24;
    FUZZ_CHECK(fileSize == bytes.size() && bytes[0] == 'B' && bytes[1] == 'M', "bad header");
  }
  std::error_code ignored;
  for (const auto& e : fs::directory_iterator(Folder())) fs::remove_all(e.path(), ignored);
  return 0;
}
