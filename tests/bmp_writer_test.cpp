// VRAMSaveFileBMPW: exact file bytes at every depth, replacement of an existing
// file, non-ASCII names, an independent reader, and every way the write can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mqxReduce.h"
#include "reference/bmp.h"
#include "support/extreme_sizes.h"
#include "support/guarded.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using Name = std::basic_string<mqxChar16>;

// A UTF-16 literal of the header's code unit type: L"..." on Windows, u"..." elsewhere.
#ifdef _WIN32
#define MQX_U16(text) L##text
#else
#define MQX_U16(text) u##text
#endif

Name NameOf(const fs::path& path) {
#ifdef _WIN32
  return path.wstring();
#else
  return path.u16string();
#endif
}

// An empty directory of its own under the system's temporary folder.
class TempDir {
 public:
  TempDir() {
    std::random_device seed;
    for (;;) {
      path_ = fs::temp_directory_path() / ("mqx_bmp_writer_" + std::to_string(seed()));
      if (fs::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path operator/(const char* name) const { return path_ / name; }
  const fs::path& path() const { return path_; }
  // Names in the directory: proves no temporary or partial file was left.
  std::set<fs::path> Entries() const {
    std::set<fs::path> names;
    for (const auto& e : fs::directory_iterator(path_)) names.insert(e.path().filename());
    return names;
  }

 private:
  fs::path path_;
};

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

uint32_t Field32(const std::vector<uint8_t>& f, size_t at) {
  return uint32_t{f[at]} | uint32_t{f[at + 1]} << 8 | uint32_t{f[at + 2]} << 16 |
         uint32_t{f[at + 3]} << 24;
}

// 256 distinct, non-gray entries with a zero top byte.
std::vector<uint32_t> ColorTable() {
  std::vector<uint32_t> table(256);
  for (uint32_t i = 0; i < 256; ++i) table[i] = (i * 0x010305u + 0x402010u) & 0xFFFFFFu;
  return table;
}

int32_t Save(const fs::path& path, const std::vector<uint8_t>& rows, int32_t width, int32_t height,
             const std::vector<uint32_t>& table, int32_t bits) {
  const Name name = NameOf(path);
  return VRAMSaveFileBMPW(name.c_str(), rows.data(), width, height, table.data(), bits);
}

TEST(BmpWriter, WorkedExamplesByteForByte) {
  struct Case {
    const char* name;
    int32_t bits, width, height;
    std::vector<uint8_t> rows;  // DibStride(width, 8) bytes apart
    uint32_t fileSize, dataOffset, imageSize, colorsUsed;
    std::vector<uint8_t> pixelData;
  };
  const Case cases[] = {
      {"depth 1, 1x1", 1, 1, 1, {1, 0xFF, 0xFF, 0xFF}, 66, 62, 4, 2, {0x80, 0, 0, 0}},
      {"depth 1, 9x2",
       1,
       9,
       2,
       {1, 0, 1, 0, 1, 0, 1, 0, 1, 7, 7, 7, 0, 1, 0, 1, 0, 1, 0, 1, 0, 7, 7, 7},
       70,
       62,
       8,
       2,
       {0xAA, 0x80, 0, 0, 0x55, 0, 0, 0}},
      {"depth 4, 3x2",
       4,
       3,
       2,
       {1, 2, 3, 0xFF, 4, 5, 6, 0xFF},
       126,
       118,
       8,
       16,
       {0x12, 0x30, 0, 0, 0x45, 0x60, 0, 0}},
      {"depth 8, 5x1",
       8,
       5,
       1,
       {9, 8, 7, 6, 5, 0xDE, 0xAD, 0xBE},
       54 + 1024 + 8,
       54 + 1024,
       8,
       256,
       {9, 8, 7, 6, 5, 0, 0, 0}},
  };
  std::vector<uint32_t> table = ColorTable();
  table[0] = 0xAB123456;  // the top byte goes to the reserved byte unchanged
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "example.bmp";
    ASSERT_EQ(Save(path, c.rows, c.width, c.height, table, c.bits), 1);
    const std::vector<uint8_t> file = ReadFile(path);
    ASSERT_EQ(file.size(), c.fileSize);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(Field32(file, 2), c.fileSize);
    EXPECT_EQ(Field32(file, 10), c.dataOffset);
    EXPECT_EQ(Field32(file, 34), c.imageSize);
    EXPECT_EQ(Field32(file, 46), c.colorsUsed);
    EXPECT_EQ(Field32(file, 54), 0xAB123456u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + c.dataOffset, file.end()), c.pixelData);
    EXPECT_EQ(file, mqxref::BmpFileBytes(c.rows.data(), c.width, c.height, table.data(), c.bits));
  }
  EXPECT_EQ(dir.Entries(), std::set<fs::path>{"example.bmp"});
}

// Every width of a few rows at every depth, with index bytes beyond the depth's
// range (ORed in whole, as the format's writers do) and noise in the row padding.
TEST(BmpWriter, PackingMatchesModel) {
  std::mt19937 rng(1234);
  const std::vector<uint32_t> table = ColorTable();
  TempDir dir;
  const fs::path path = dir / "packed.bmp";
  for (int32_t bits : {1, 4, 8}) {
    for (int32_t width = 1; width <= 40; ++width) {
      const int32_t height = 1 + static_cast<int32_t>(rng() % 4);
      SCOPED_TRACE(::testing::Message() << "depth " << bits << ", " << width << "x" << height);
      std::vector<uint8_t> rows(static_cast<size_t>((width + 3) / 4 * 4) * height);
      const bool wide = width % 3 == 0;  // some cases keep indexes in range
      for (uint8_t& v : rows) v = static_cast<uint8_t>(wide ? rng() : rng() % (1u << bits));
      ASSERT_EQ(Save(path, rows, width, height, table, bits), 1);
      ASSERT_EQ(ReadFile(path),
                mqxref::BmpFileBytes(rows.data(), width, height, table.data(), bits));
    }
  }
}

TEST(BmpWriter, ReplacesAnExistingFile) {
  TempDir dir;
  const fs::path path = dir / "replace.bmp";
  const std::vector<uint32_t> table = ColorTable();
  const std::vector<uint8_t> rows(64 * 8, 3);
  WriteFile(path, std::vector<uint8_t>(5000, 0xEE));
  for (int32_t width : {64, 1, 33}) {  // shorter than before, shorter again, then longer
    SCOPED_TRACE(width);
    ASSERT_EQ(Save(path, rows, width, 8, table, 4), 1);
    EXPECT_EQ(ReadFile(path), mqxref::BmpFileBytes(rows.data(), width, 8, table.data(), 4));
  }
  EXPECT_EQ(dir.Entries(), std::set<fs::path>{"replace.bmp"});
#ifndef _WIN32
  // A new file gets 0666 less the umask, as a file opened for writing would.
  const fs::path fresh = dir / "fresh.bmp";
  const mode_t old = umask(027);
  ASSERT_EQ(Save(fresh, rows, 4, 4, table, 8), 1);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
#endif
}

TEST(BmpWriter, NonAsciiNamesRoundTrip) {
  TempDir dir;
  const std::vector<uint32_t> table = ColorTable();
  const std::vector<uint8_t> rows = {1, 0, 1, 0};
  const Name names[] = {
      MQX_U16("\u65e5\u672c\u8a9e.bmp"),              // Japanese
      MQX_U16("emoji-\U0001F600.bmp"),                // a surrogate pair
      MQX_U16("\u00e9t\u00e9 \u00fcber \u0416.bmp"),  // two-byte UTF-8 sequences and a space
  };
  for (const Name& leaf : names) {
    const fs::path path = dir.path() / fs::path(leaf);
    SCOPED_TRACE(path.u8string());
    ASSERT_EQ(Save(path, rows, 4, 1, table, 1), 1);
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(ReadFile(path), mqxref::BmpFileBytes(rows.data(), 4, 1, table.data(), 1));
  }
  EXPECT_EQ(dir.Entries().size(), 3u);
}

// Argument checks come before the file system is touched.
TEST(BmpWriter, RefusedArgumentsCreateNothing) {
  TempDir dir;
  const fs::path path = dir / "refused.bmp";
  const Name name = NameOf(path);
  const std::vector<uint32_t> table = ColorTable();
  const std::vector<uint8_t> rows(16, 1);
  struct Case {
    const char* what;
    const mqxChar16* path;
    int32_t width, height, bits;
  };
  const Case cases[] = {
      {"null path", nullptr, 2, 2, 8},
      {"width 0", name.c_str(), 0, 2, 8},
      {"height 0", name.c_str(), 2, 0, 8},
      {"negative width", name.c_str(), -3, 2, 8},
      {"depth 0", name.c_str(), 2, 2, 0},
      {"depth 2", name.c_str(), 2, 2, 2},
      {"depth 16", name.c_str(), 2, 2, 16},
      {"depth 24", name.c_str(), 2, 2, 24},
      {"depth -8", name.c_str(), 2, 2, -8},
      // Index rows of DibStride(width, 8) x height bytes beyond int32_t.
      {"rows too large", name.c_str(), 65536, 32768, 1},
      {"stride too large", name.c_str(), INT32_MAX, 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(VRAMSaveFileBMPW(c.path, rows.data(), c.width, c.height, table.data(), c.bits), 0);
  }
  EXPECT_TRUE(dir.Entries().empty());
}

// Paths that cannot be written: 0, no file and no temporary left, and a file
// already at the path keeps its bytes.
TEST(BmpWriter, UnwritablePathsFailCleanly) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  const std::vector<uint8_t> existing = {'k', 'e', 'e', 'p'};
  WriteFile(dir / "keep.bmp", existing);
  const Name base = NameOf(dir.path());
  const Name sep = NameOf(fs::path("/").make_preferred());
  const Name cases[] = {
      base + sep + MQX_U16("missing") + sep + MQX_U16("x.bmp"),   // directory does not exist
      base + sep + MQX_U16("sub"),                                // the path is a directory
      base + sep + MQX_U16("sub") + sep,                          // ends in a separator
      base,                                                       // the temporary folder itself
      Name(),                                                     // empty
      base + sep + MQX_U16("keep.bmp") + sep + MQX_U16("x.bmp"),  // a file used as a directory
      base + sep + MQX_U16("bad\xD800.bmp"),   // high surrogate without its low half
      base + sep + MQX_U16("bad\xDC00x.bmp"),  // low surrogate alone
      base + sep + MQX_U16("keep.bmp\xD83D"),  // high surrogate at the end
  };
  const std::vector<uint32_t> table = ColorTable();
  const std::vector<uint8_t> rows(16, 1);
  for (const Name& name : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&name - cases));
    EXPECT_EQ(VRAMSaveFileBMPW(name.c_str(), rows.data(), 4, 4, table.data(), 8), 0);
    EXPECT_EQ(dir.Entries(), (std::set<fs::path>{"keep.bmp", "sub"}));
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
    EXPECT_EQ(ReadFile(dir / "keep.bmp"), existing);
  }
}

#ifndef _WIN32
// A file-size limit makes a write fail part-way through the pixel data, in a
// child process so that the limit stays there. The old file must survive.
TEST(BmpWriter, WriteFailingPartWayKeepsTheOldFile) {
  TempDir dir;
  const fs::path path = dir / "limited.bmp";
  const std::vector<uint8_t> existing(100, 0x42);
  WriteFile(path, existing);
  const std::vector<uint32_t> table = ColorTable();
  const std::vector<uint8_t> rows(64 * 64, 7);  // 1078 + 4096 bytes of file
  for (rlim_t limit : {rlim_t{0}, rlim_t{30}, rlim_t{2000}, rlim_t{5173}}) {
    SCOPED_TRACE(limit);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit then fails with EFBIG
      const rlimit cap = {limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(3);
      _exit(Save(path, rows, 64, 64, table, 8) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported success, 3: no limit";
    EXPECT_EQ(ReadFile(path), existing);
    EXPECT_EQ(dir.Entries(), std::set<fs::path>{"limited.bmp"});
  }
  // Without the limit the same call replaces the file.
  ASSERT_EQ(Save(path, rows, 64, 64, table, 8), 1);
  EXPECT_EQ(ReadFile(path).size(), 1078u + 4096u);
}

// Pillow, a decoder that shares nothing with this library, reads back the same
// palette and the same indexes (top picture row = last memory row).
TEST(BmpWriter, IndependentReaderAgrees) {
  const std::string python = MQX_TEST_PYTHON;
  if (python.empty()) GTEST_SKIP() << "no python3 with Pillow configured";
  const std::string script = std::string(MQX_SOURCE_DIR) + "/tests/read_bmp.py";
  std::mt19937 rng(8);
  const std::vector<uint32_t> table = ColorTable();
  TempDir dir;
  struct Case {
    int32_t bits, width, height;
  };
  const Case cases[] = {{1, 1, 1}, {1, 13, 5}, {1, 64, 3}, {4, 1, 2},
                        {4, 7, 4}, {8, 1, 1},  {8, 9, 6},  {8, 256, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "depth " << c.bits << ", " << c.width << "x" << c.height);
    const int32_t stride = (c.width + 3) / 4 * 4;
    std::vector<uint8_t> rows(static_cast<size_t>(stride) * c.height);
    for (uint8_t& v : rows) v = static_cast<uint8_t>(rng() % (1u << c.bits));
    const fs::path path = dir / "pillow.bmp";
    ASSERT_EQ(Save(path, rows, c.width, c.height, table, c.bits), 1);

    std::ostringstream expected;
    expected << "size " << c.width << " " << c.height << "\npalette";
    const std::string command = "'" + python + "' '" + script + "' '" + path.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
    ASSERT_EQ(pclose(pipe), 0) << output;

    std::istringstream lines(output);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "size " + std::to_string(c.width) + " " + std::to_string(c.height));
    ASSERT_TRUE(std::getline(lines, line));
    std::string palette = "palette";
    char hex[8];
    for (int i = 0; i < (1 << c.bits); ++i) {
      snprintf(hex, sizeof hex, " %06X", static_cast<unsigned>(table[i]));
      palette += hex;
    }
    EXPECT_EQ(line.substr(0, palette.size()), palette);
    for (int32_t y = 0; y < c.height; ++y) {
      ASSERT_TRUE(std::getline(lines, line));
      const uint8_t* memoryRow = rows.data() + static_cast<size_t>(c.height - 1 - y) * stride;
      std::string want = "row";
      for (int32_t x = 0; x < c.width; ++x) want += " " + std::to_string(memoryRow[x]);
      EXPECT_EQ(line, want) << "picture row " << y;
    }
  }
}
#endif  // !_WIN32

// Every size pair of the shared table whose 8-bit rows or file do not fit
// int32_t bytes is refused at every depth: 0, no file, and not a byte of the
// 16-byte index rows or the color table read.
TEST(BmpWriterExtremeSizes, RefusedWithoutAFile) {
  TempDir dir;
  const Name name = NameOf(dir / "out.bmp");
  mqxtest::Guarded<uint8_t> rows(16, 1);
  mqxtest::Guarded<uint32_t> table(ColorTable());
  int refused = 0;
  for (const mqxtest::SizePair& s : mqxtest::ExtremeSizes()) {
    for (const int32_t bits : {1, 4, 8}) {
      if (mqxtest::BmpFits(s.width, s.height, bits)) continue;
      SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height << " at " << bits);
      EXPECT_EQ(VRAMSaveFileBMPW(name.c_str(), rows.data(), s.width, s.height, table.data(), bits),
                0);
      ++refused;
    }
  }
  EXPECT_GT(refused, 300);
  EXPECT_TRUE(dir.Entries().empty());
  EXPECT_TRUE(rows.GuardsIntact());
  EXPECT_TRUE(table.GuardsIntact());
}

// mqxEncodeBMP gives the bytes the file gets, asks nothing of the file
// system, answers a capacity too small (0 included) with the size alone,
// and refuses what VRAMSaveFileBMPW refuses, the extreme sizes included.
TEST(EncodeBmp, SameBytesAsTheFile) {
  std::mt19937 rng(77);
  const std::vector<uint32_t> table = ColorTable();
  for (int32_t bits : {1, 4, 8}) {
    for (int32_t width : {1, 7, 8, 9, 33}) {
      const int32_t height = 1 + static_cast<int32_t>(rng() % 3);
      SCOPED_TRACE(::testing::Message() << "depth " << bits << ", " << width << "x" << height);
      std::vector<uint8_t> rows(static_cast<size_t>((width + 3) / 4 * 4) * height);
      for (uint8_t& v : rows) v = static_cast<uint8_t>(rng());
      const std::vector<uint8_t> file =
          mqxref::BmpFileBytes(rows.data(), width, height, table.data(), bits);
      const int32_t size = static_cast<int32_t>(file.size());
      mqxtest::Guarded<uint8_t> out(static_cast<size_t>(size), 0x5A);
      for (int32_t small : {0, 1, size - 1}) {
        EXPECT_EQ(mqxEncodeBMP(rows.data(), width, height, table.data(), bits, out.data(), small),
                  size);
      }
      EXPECT_TRUE(std::all_of(out.data(), out.data() + size, [](uint8_t v) { return v == 0x5A; }));
      ASSERT_EQ(mqxEncodeBMP(rows.data(), width, height, table.data(), bits, out.data(), size),
                size);
      EXPECT_TRUE(std::equal(file.begin(), file.end(), out.data()));
      EXPECT_TRUE(out.GuardsIntact());
    }
  }
  uint8_t rows[4] = {0};
  uint8_t out[128];
  for (const auto& bad : {std::vector<int32_t>{0, 1, 8, 128},
                          {1, 0, 8, 128},
                          {1, 1, 2, 128},
                          {1, 1, 24, 128},
                          {1, 1, 1, -1}}) {
    EXPECT_EQ(mqxEncodeBMP(rows, bad[0], bad[1], ColorTable().data(), bad[2], out, bad[3]), 0);
  }
  mqxtest::Guarded<uint32_t> guardedTable(ColorTable());
  for (const mqxtest::SizePair& s : mqxtest::ExtremeSizes()) {
    for (const int32_t bits : {1, 4, 8}) {
      if (mqxtest::BmpFits(s.width, s.height, bits)) continue;
      EXPECT_EQ(mqxEncodeBMP(rows, s.width, s.height, guardedTable.data(), bits, out, 128), 0);
    }
  }
}

}  // namespace
