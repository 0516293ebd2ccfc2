#include "core/files.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <cerrno>
#include <system_error>

#include "core/os_error.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempTree;

std::string contents(const fs::path& p) {
  auto r = core::read_file(p);
  return r.ok() ? *r : "<" + r.error() + ">";
}

// Names the system must store and give back unchanged: accents, an astral character
// (a surrogate pair on Windows), blanks and characters that a narrow code page lacks.
TEST(Files, Utf8NamesSurviveTheSystem) {
  TempTree t;
  const std::string names[] = {"gravação.mp4", "\xF0\x9F\x8E\xAC clip", "日本語 ü ß", "a b.c"};
  for (const auto& name : names) {
    const fs::path p = t.path() / core::u8path(name);
    ASSERT_TRUE(core::write_file(p, name).ok()) << name;
    EXPECT_EQ(core::path_utf8(p.filename()), name);
  }
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(t.path())) {
    const std::string name = core::path_utf8(entry.path().filename());
    EXPECT_EQ(contents(entry.path()), name);  // each file holds its own name
    ++seen;
  }
  EXPECT_EQ(seen, 4);
  // Ill-formed text cannot name a file; its bytes become U+FFFD rather than an exception.
  EXPECT_EQ(core::path_utf8(core::u8path("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
}

TEST(Files, TempDirIsAnAbsoluteFolder) {
  const fs::path d = core::temp_dir();
  EXPECT_TRUE(d.is_absolute());
  EXPECT_TRUE(fs::is_directory(d));
  EXPECT_FALSE(d.filename().empty());  // no trailing separator
}

TEST(Files, WriteReadSizeAndTruncate) {
  TempTree t;
  const fs::path p = t / "f.bin";
  const std::string big(200000, '\0');  // larger than one read, with NUL bytes
  ASSERT_TRUE(core::write_file(p, big).ok());
  EXPECT_EQ(core::read_file(p).value(), big);
  EXPECT_EQ(core::file_size(p).value(), 200000u);
  ASSERT_TRUE(core::write_file(p, "short\r\n").ok());  // shorter: the rest must go
  EXPECT_EQ(contents(p), "short\r\n");
  EXPECT_EQ(core::file_size(p).value(), 7u);
  ASSERT_TRUE(core::write_file(p, "").ok());
  EXPECT_EQ(contents(p), "");
}

TEST(Files, FailuresCarryTheSystemText) {
  TempTree t;
  const fs::path missing = t / "no" / "such";
  auto r = core::read_file(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
  EXPECT_FALSE(core::file_size(missing).ok());
  EXPECT_FALSE(core::write_file(missing, "x").ok());
  EXPECT_FALSE(core::rename_replace(missing, t / "to").ok());
  EXPECT_FALSE(core::file_size(t.path()).ok());  // a folder has no file size

  const auto made = core::create_exclusive(missing, "x");
  ASSERT_FALSE(made.ok);
  EXPECT_NE(made.error.code, 0);
  EXPECT_EQ(made.error.text, core::os_error_text(made.error.code));
  EXPECT_FALSE(core::is_access_denied(made.error.code));
}

TEST(Files, RenameReplacesTheTarget) {
  TempTree t;
  const fs::path from = t.write("from.tmp", "new");
  const fs::path to = t.write("to.json", "old and longer");
  ASSERT_TRUE(core::rename_replace(from, to).ok());
  EXPECT_EQ(contents(to), "new");
  EXPECT_FALSE(fs::exists(from));
  ASSERT_TRUE(core::rename_replace(to, t / "fresh").ok());  // no target yet
  EXPECT_EQ(contents(t / "fresh"), "new");
}

TEST(Files, CreateExclusiveMakesANewFileOnly) {
  TempTree t;
  const fs::path p = t / "probe";
  const auto first = core::create_exclusive(p, "x");
  ASSERT_TRUE(first.ok) << first.error.text;
  EXPECT_EQ(contents(p), "x");

  const auto again = core::create_exclusive(p, "yy");
  ASSERT_FALSE(again.ok);
  EXPECT_EQ(again.error.text, core::os_error_text(again.error.code));
  EXPECT_EQ(contents(p), "x");

  fs::create_directory(t / "dir");
  EXPECT_FALSE(core::create_exclusive(t / "dir", "x").ok);
  EXPECT_TRUE(fs::is_directory(t / "dir"));
}

// A link planted under the name must make the creation fail, and neither the link's
// target nor, for a dangling link, the place it points to may be written.
TEST(Files, CreateExclusiveNeverFollowsALink) {
  TempTree t;
  const fs::path target = t.write("target.txt", "keep");
  const fs::path link = t / "link";
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  if (ec) GTEST_SKIP() << "this system does not let us make a symbolic link: " << ec.message();

  const auto r = core::create_exclusive(link, "x");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(core::is_access_denied(r.error.code)) << r.error.text;
  EXPECT_EQ(contents(target), "keep");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));

  const fs::path nowhere = t / "nowhere.txt";
  const fs::path dangling = t / "dangling";
  fs::create_symlink(nowhere, dangling, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_FALSE(core::create_exclusive(dangling, "x").ok);
  EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
}

// Folders are made through the system's own calls, so that each failure carries the
// system's number and text, never the C library's (which mean other errors on Windows).
TEST(Files, FoldersCarryTheSystemsOwnErrors) {
  TempTree t;
  const fs::path file = t.write("file", "x");
#ifdef _WIN32
  const int under_a_file = ERROR_PATH_NOT_FOUND;
#else
  const int under_a_file = ENOTDIR;
#endif

  const fs::path dir = t / "dir";
  const auto made = core::create_folder_exclusive(dir);
  ASSERT_TRUE(made.ok) << made.error.text;
  EXPECT_TRUE(fs::is_directory(dir));
#ifndef _WIN32
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "others may enter";
#endif
  for (const fs::path& taken : {dir, file}) {
    const auto again = core::create_folder_exclusive(taken);
    ASSERT_FALSE(again.ok) << core::path_utf8(taken);
    EXPECT_TRUE(core::is_already_exists(again.error.code)) << again.error.text;
    EXPECT_EQ(again.error.text, core::os_error_text(again.error.code));
  }
  const auto under = core::create_folder_exclusive(file / "sub");
  ASSERT_FALSE(under.ok);
  EXPECT_EQ(under.error.code, under_a_file) << under.error.text;
  EXPECT_EQ(under.error.text, core::os_error_text(under_a_file));

  // With every missing parent; what is there already as a folder is fine.
  const fs::path deep = t / "a" / "b" / "c";
  ASSERT_TRUE(core::create_folders(deep)) << "missing parents";
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(core::create_folders(deep)) << "there already";
  EXPECT_TRUE(core::create_folders(dir)) << "made by the other call";
  auto on_file = core::create_folders(file);
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error(), core::os_error_text(core::create_folder_exclusive(file).error.code));
  auto below_file = core::create_folders(file / "x" / "y");
  ASSERT_FALSE(below_file);
  EXPECT_NE(below_file.error().find("(os error "), std::string::npos) << below_file.error();
  EXPECT_FALSE(fs::exists(file / "x"));
}

// A link planted under the folder's name is neither followed nor taken for the folder.
TEST(Files, CreateFolderExclusiveNeverFollowsALink) {
  TempTree t;
  const fs::path target = t / "target";
  fs::create_directory(target);
  const fs::path link = t / "link";
  std::error_code ec;
  fs::create_directory_symlink(target, link, ec);
  if (ec) GTEST_SKIP() << "this system does not let us make a symbolic link: " << ec.message();
  const auto r = core::create_folder_exclusive(link);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(core::is_already_exists(r.error.code)) << r.error.text;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_TRUE(fs::is_empty(target));
}

}  // namespace
