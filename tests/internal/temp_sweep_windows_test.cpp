// The Windows BMP writer's sweep: a temporary that a killed save left (no
// handle open on it) goes with the next save into its directory; one that
// a live writer holds open without sharing stays, and so does a file that
// only looks alike. And its replacement where the file system makes no
// links: the temporary renamed over the target instead.
#if defined(_WIN32)
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap/file_replace.h"
#include "mqxReduce.h"

namespace {

std::wstring ScratchDir() {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  for (unsigned n = GetTickCount();; ++n) {
    const std::wstring dir = std::wstring(base) + L"mqx_sweep_" + std::to_wstring(n) + L"\\";
    if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
  }
}

void Touch(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, "left", 4, &written, nullptr);
  CloseHandle(file);
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int32_t Save(const std::wstring& path) {
  const std::vector<uint8_t> rows(8 * 8, 1);
  const std::vector<uint32_t> table(256, 0x123456);
  return VRAMSaveFileBMPW(reinterpret_cast<const mqxChar16*>(path.c_str()), rows.data(), 8, 8,
                          table.data(), 8);
}

TEST(TemporarySweep, NextSaveRemovesWhatKilledSavesLeft) {
  const std::wstring dir = ScratchDir();
  const std::wstring stale = dir + L".mqx-00001f2e-deadbeef-00000000.tmp";
  const std::wstring live = dir + L".mqx-00001f2e-00000001-00000000.tmp";
  const std::wstring other = dir + L"mqx-notes.tmp";
  Touch(stale);
  Touch(live);
  Touch(other);
  const HANDLE held = CreateFileW(live.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Save(dir + L"out.bmp"), 1);
  EXPECT_FALSE(Exists(stale));
  EXPECT_TRUE(Exists(live));
  EXPECT_TRUE(Exists(other));
  EXPECT_TRUE(Exists(dir + L"out.bmp"));
  CloseHandle(held);
  EXPECT_EQ(Save(dir + L"out.bmp"), 1);  // replacing an existing file, by handle
  EXPECT_FALSE(Exists(live));
  for (const std::wstring& name : {other, dir + L"out.bmp"}) DeleteFileW(name.c_str());
  EXPECT_TRUE(RemoveDirectoryW(dir.c_str())) << "something else was left in the directory";
}

// The rename that serves where links are refused: a new file and a
// replaced one, nothing else left, and a target held open elsewhere (which
// neither a link nor a rename may replace) rewritten in place.
TEST(WindowsReplace, WithoutLinksTheTemporaryIsRenamedOverTheTarget) {
  const std::wstring dir = ScratchDir();
  const std::wstring target = dir + L"out.bmp";
  const std::size_t bmpSize = 54 + 1024 + 64;
  for (const bool linked : {true, false}) {
    SCOPED_TRACE(linked ? "linked" : "renamed");
    mqx::testing::RefuseLinkedTemporary(!linked);
    EXPECT_EQ(Save(target), 1);  // new
    EXPECT_EQ(Save(target), 1);  // replacing
    const HANDLE viewer =
        CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Save(target), 1);  // rewritten in place
    LARGE_INTEGER size{};
    EXPECT_TRUE(GetFileSizeEx(viewer, &size));
    EXPECT_EQ(static_cast<std::size_t>(size.QuadPart), bmpSize);
    CloseHandle(viewer);
    mqx::testing::RefuseLinkedTemporary(false);
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((dir + L"*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    int entries = 0;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") {
        ++entries;
        EXPECT_EQ(name, L"out.bmp");
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    EXPECT_EQ(entries, 1);
    DeleteFileW(target.c_str());
  }
  EXPECT_TRUE(RemoveDirectoryW(dir.c_str()));
}

}  // namespace
#endif
