// Paths past MAX_PATH: the program's manifest declares it long-path aware, and its own
// file helpers give the system the extended-length form, so a take in a deep folder is
// read, renamed and removed like any other.
#include <windows.h>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/mp4_probe.h"
#include "core/win32/long_path.h"
#include "core/win32/wide.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using core::win32::extended_length_path;

// A path is rewritten only when it is absolute, too long and not yet in extended form. The short
// one, the already prefixed one and the long relative one must come back unchanged.
TEST(LongPaths, TheExtendedFormIsGivenOnlyWhereItIsNeededAndMeansTheSamePlace) {
  // Three hundred letters in one name already pass MAX_PATH (260), so each case built from it is
  // long whatever surrounds it.
  const std::wstring deep(300, L'a');
  struct Case {
    std::wstring in, out;
  } cases[] = {
      {L"C:\\curto\\take.mp4", L"C:\\curto\\take.mp4"},
      {L"C:\\" + deep + L"\\take.mp4", L"\\\\?\\C:\\" + deep + L"\\take.mp4"},
      // Taken literally once extended: separators, "." and ".." are resolved first.
      {L"d:/" + deep + L"/./x/../take.mp4", L"\\\\?\\d:\\" + deep + L"\\take.mp4"},
      {L"\\\\servidor\\videos\\" + deep + L"\\take.mp4", L"\\\\?\\UNC\\servidor\\videos\\" + deep + L"\\take.mp4"},
      {L"\\\\?\\C:\\" + deep, L"\\\\?\\C:\\" + deep},
      {deep + L"\\relativo.mp4", deep + L"\\relativo.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(extended_length_path(fs::path(c.in)), c.out) << core::win32::from_wide(c.in);
}

TEST(LongPaths, ATakeInADeepFolderIsWrittenReadRenamedAndRemoved) {
  testsupport::TempTree tree;
  // Each pass adds a 43-character name and a separator, so no single name is too long for the file
  // system; only the whole path is.
  fs::path dir = tree.path();
  while (dir.native().size() < 320) dir /= L"pasta com um nome bem comprido de gravações";
  ASSERT_TRUE(core::create_folders(dir).ok());
  const fs::path take = dir / L"Gravação 2026-12-17.mp4";
  // Holds the premise of the test: with a shorter path the steps below would pass without touching
  // the long form.
  ASSERT_GT(take.native().size(), size_t(MAX_PATH));
  ASSERT_TRUE(core::write_file(take, "conteúdo").ok());
  auto size = core::file_size(take);
  ASSERT_TRUE(size.ok()) << size.error();
  // The size is in bytes, so the accented letter counts twice in UTF-8: 9 for 8 letters.
  EXPECT_EQ(*size, std::string("conteúdo").size());
  auto text = core::read_file(take);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "conteúdo");
  EXPECT_NE(core::open_shared_read(take, core::Links::Refuse), nullptr) << "the probe opens it";
  const fs::path renamed = dir / L"Gravação renomeada.mp4";
  ASSERT_TRUE(core::rename_replace(take, renamed).ok());
  EXPECT_FALSE(core::exists_quietly(core::path_utf8(take)));
  EXPECT_TRUE(core::exists_quietly(core::path_utf8(renamed)));
  // No result is looked at here, so the check that follows is what shows the file is gone.
  core::remove_quietly(renamed);
  EXPECT_FALSE(core::exists_quietly(core::path_utf8(renamed)));
}

TEST(LongPaths, TheProgramsManifestDeclaresItLongPathAware) {
  // Loaded as data, the program is mapped for its resources and none of its code runs.
  HMODULE exe = LoadLibraryExW(core::win32::to_wide(ONDARA_PROGRAM_EXE).c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(exe, nullptr) << GetLastError();
  // Type 24 is RT_MANIFEST, and an executable's own manifest has id 1.
  HRSRC res = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(res, nullptr) << "no application manifest";
  const char* data = static_cast<const char*>(LockResource(LoadResource(exe, res)));
  // A resource has no terminating zero, so its size is passed, and the text is copied before
  // FreeLibrary unmaps it.
  const std::string manifest(data, SizeofResource(exe, res));
  FreeLibrary(exe);
  EXPECT_NE(manifest.find("http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>"),
            std::string::npos)
      << manifest;
}

}  // namespace
