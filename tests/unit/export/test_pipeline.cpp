// What an export says when its own work folder cannot be made in the temporary folder:
// the system's reason for the error that really happened, on either system.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/os_error.h"
#include "export/pipeline.h"
#include "support/mp4_boxes.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

// The system's temporary folder moved to `p` for the life of the object, as the user's
// environment would have it.
class TempFolderAt {
 public:
  explicit TempFolderAt(const fs::path& p) {
#ifdef _WIN32
    for (const wchar_t* name : kNames) {
      saved_.push_back(get(name));
      SetEnvironmentVariableW(name, p.c_str());
    }
#else
    const char* old = std::getenv("TMPDIR");
    if (old) saved_ = std::string(old);
    setenv("TMPDIR", p.c_str(), 1);
#endif
  }
  ~TempFolderAt() {
#ifdef _WIN32
    for (size_t i = 0; i < std::size(kNames); ++i)
      SetEnvironmentVariableW(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
#else
    if (saved_) setenv("TMPDIR", saved_->c_str(), 1);
    else unsetenv("TMPDIR");
#endif
  }
  TempFolderAt(const TempFolderAt&) = delete;
  TempFolderAt& operator=(const TempFolderAt&) = delete;

 private:
#ifdef _WIN32
  static constexpr const wchar_t* kNames[] = {L"TMP", L"TEMP"};
  static std::optional<std::wstring> get(const wchar_t* name) {
    wchar_t buf[32768];
    const DWORD n = GetEnvironmentVariableW(name, buf, DWORD(std::size(buf)));
    if (n == 0 || n >= std::size(buf)) return std::nullopt;
    return std::wstring(buf, n);
  }
  std::vector<std::optional<std::wstring>> saved_;
#else
  std::optional<std::string> saved_;
#endif
};

// Three seconds of a picture track, as far as the export's own reading of an MP4 goes:
// enough to get past every check that comes before the work folder.
std::string three_second_take() {
  using namespace testsupport::mp4;
  return ftyp_box() + box("moov", mvhd0(1000, 3000) + trak("vide", 1000, stsz(90) + stts({{90, 33}})));
}

#ifdef _WIN32
// What CreateDirectoryW answers for a folder under a file and under a missing folder
// alike; the C library's numbers for them (ENOTDIR, ENOENT) read as other errors here.
constexpr int kUnderAFile = ERROR_PATH_NOT_FOUND, kUnderNothing = ERROR_PATH_NOT_FOUND;
#else
constexpr int kUnderAFile = ENOTDIR, kUnderNothing = ENOENT;
#endif

TEST(ExportWorkFolder, OneThatCannotBeMadeIsReportedWithTheTrueReason) {
  struct Case {
    const char* what;
    // Lays out what stands in the way under `root`; gives the temporary folder to use.
    std::function<fs::path(const testsupport::TempTree& root)> plant;
    int error;
  } cases[] = {
      {"the temporary folder is a file", [](const auto& root) { return root.write("temp", "x"); }, kUnderAFile},
      {"the temporary folder is under a file", [](const auto& root) { return root.write("f", "x") / "temp"; },
       kUnderAFile},
      {"the temporary folder is missing", [](const auto& root) { return root / "no" / "temp"; }, kUnderNothing},
  };
  // A trimmed copy: an export with something to do.
  exporter::StyleIn trimmed;
  trimmed.trim_out_ms = 2000;
  for (const auto& c : cases) {
    testsupport::TempTree root;
    const fs::path take = root.write("gravação.mp4", three_second_take());
    const fs::path temp = c.plant(root);
    auto r = [&] {
      TempFolderAt moved(temp);
      return exporter::run_export(nullptr, core::path_utf8(take), trimmed);
    }();
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), exporter::kWorkFolderText + core::os_error_text(c.error)) << c.what;
  }
}

}  // namespace
