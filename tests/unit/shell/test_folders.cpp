/*
 * Checks the shell's folder helpers both by direct calls and, by command name with JSON arguments,
 * through an InvokeHarness. Tests that need files build them in their own TempTree, so they share
 * no paths. Error messages are compared as literal text, so rewording one in the shell breaks a
 * test here. Several tests also look at the folder afterwards, because the write check has to
 * leave nothing of its own behind.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/os_error.h"
#include "shell/folders.h"
#include "support/invoke_harness.h"
#include "support/temp_tree.h"

namespace fs = std::filesystem;
using core::json::Json;
using testsupport::InvokeHarness;
using testsupport::TempTree;

namespace {
// Folds success and failure into one string so that a table column can hold either: "null" means
// writable, anything else is the error text.
std::string gravavel(const std::string& dir) {
  auto r = shell::dir_gravavel(dir);
  return r.ok() ? "null" : r.error();
}
// An error answer or no answer fails the expectation but does not stop the test. The expectation
// also keeps a failed call from passing as a legitimate null result.
Json call_json(InvokeHarness& h, const char* cmd, const Json& args) {
  auto a = h.call_payload(cmd, host::Payload(args));
  EXPECT_TRUE(a && a->ok) << cmd;
  return a ? a->value : Json();
}
// The mirror of call_json: success is the failure here. An error value that is not a string
// becomes "", so the caller's comparison fails and get does not throw.
std::string call_error(InvokeHarness& h, const char* cmd, const Json& args) {
  auto a = h.call_payload(cmd, host::Payload(args));
  EXPECT_TRUE(a && !a->ok) << cmd;
  return a && a->value.is_string() ? a->value.get<std::string>() : std::string();
}
}  // namespace

TEST(DirGravavel, AnswersBySituation) {
  TempTree t;
  auto file = t.write("a.txt", "x");
  std::string gone = core::path_utf8(t / "gone");
  struct Case {
    std::string dir;
    std::string answer;
  };
  // The second row mixes a space and a tab with a no-break space and an ideographic space, so a
  // blank test that knows ASCII white space alone would take it for a path.
  const Case cases[] = {
      {"", "Nenhuma pasta escolhida."},
      {" \t\u00a0\u3000 ", "Nenhuma pasta escolhida."},
      {gone, "A pasta não existe mais — pode ter sido movida, renomeada ou apagada."},
      {core::path_utf8(file), "Esse caminho não é uma pasta."},
      {core::path_utf8(t.path()), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(gravavel(c.dir), c.answer) << c.dir;
  // The last row really wrote into this folder, so the test file must be gone again.
  EXPECT_FALSE(fs::exists(t / shell::kWriteTestName));
}

TEST(DirGravavel, LeftoverTestFileIsReplacedAndRemoved) {
  TempTree t;
  t.write(shell::kWriteTestName, "old");
  EXPECT_EQ(gravavel(core::path_utf8(t.path())), "null");
  EXPECT_FALSE(fs::exists(t / shell::kWriteTestName));
}

TEST(DirGravavel, NeverWritesThroughAPlantedLink) {
  TempTree t;
  // The test file's name is made a link to a file with content. Opening that name for writing in
  // the ordinary way would follow the link and overwrite the target.
  auto target = t.write("victim.txt", "precious");
  std::error_code ec;
  fs::create_symlink(target, t / shell::kWriteTestName, ec);
  if (ec) GTEST_SKIP() << "this system does not let us create a symbolic link: " << ec.message();
  EXPECT_EQ(gravavel(core::path_utf8(t.path())), "null");
  EXPECT_TRUE(fs::is_symlink(t / shell::kWriteTestName));
  auto kept = core::read_file(target);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, "precious");
  // Only the link and its target remain: no stray test file.
  size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(t.path())) ++n;
  EXPECT_EQ(n, 2u);
}

TEST(DirGravavel, WriteFailuresAreToldApart) {
  TempTree t;
  // Builds a replacement for the step that creates the test file; it fails with the given code
  // without touching the disk. The inner lambda copies code because it outlives the outer call.
  auto fail_with = [](int code) {
    return [code](const fs::path&, std::string_view) {
      return core::CreateResult{false, core::FileError{code, core::os_error_text(code)}};
    };
  };
  // The platform's own numbers for "access denied" and for "disk full".
#ifdef _WIN32
  const int denied = 5, full = 112;
#else
  const int denied = 13, full = 28;
#endif
  auto d = shell::dir_gravavel_with(core::path_utf8(t.path()), fail_with(denied));
  EXPECT_EQ(d.ok() ? "" : d.error(), "Sem permissão para gravar nessa pasta.");
  auto f = shell::dir_gravavel_with(core::path_utf8(t.path()), fail_with(full));
  // A code without a sentence of its own gets the general one, with the system's text in
  // parentheses.
  EXPECT_EQ(f.ok() ? "" : f.error(), "Não consigo gravar nessa pasta (" + core::os_error_text(full) + ").");
}

TEST(FreeSpace, ReportsDecimalGigabytesOrNull) {
  TempTree t;
  InvokeHarness h;
  Json gb = call_json(h, "free_space_gb", Json{{"dir", core::path_utf8(t.path())}});
  ASSERT_TRUE(gb.is_number_float()) << gb.dump();
  EXPECT_GT(gb.get<double>(), 0.0);
  // A missing folder is a successful null, not an error: call_json would fail on an error answer.
  EXPECT_TRUE(call_json(h, "free_space_gb", Json{{"dir", core::path_utf8(t / "missing")}}).is_null());
}

TEST(DefaultDir, AnswersAnExistingFolder) {
  InvokeHarness h;
  Json d = call_json(h, "default_dir", Json::object());
  ASSERT_TRUE(d.is_string()) << d.dump();
  EXPECT_TRUE(fs::is_directory(core::u8path(d.get<std::string>())));
}

TEST(OpenInExplorer, OnlyAbsolutePathsOfExistingThingsThatCannotBeReadOtherwise) {
  TempTree t;
  auto file = t.write("take one.mp4", "x");
  std::string dir = core::path_utf8(t.path());
  struct Case {
    std::string path;
    bool ok;
  };
  // Besides real and missing paths, the rows hold text an opener could take for an option, a web
  // address or a shell location. The quote and the newline are added to an existing folder, so
  // that folder's existence must not let them through.
  const Case cases[] = {
      {core::path_utf8(file), true},
      {dir, true},
      {core::path_utf8(t / "missing.mp4"), false},
      {"", false},
      {"relative.mp4", false},
      {"shell:Downloads", false},
      {"SHELL:startup", false},
      {"-n", false},
      {"https://example.invalid/x", false},
      {dir + "\"", false},
      {dir + "\n", false},
      {"/select,C:\\Windows", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::safe_to_open(c.path), c.ok) << c.path;

  // A folder that does not open is not the user's concern; a file that does not open is:
  // the page says so in place of leaving the user to wait for a player.
  InvokeHarness h;
  EXPECT_TRUE(call_json(h, "open_folder", Json{{"dir", core::path_utf8(t / "nope")}}).is_null());
  EXPECT_EQ(call_error(h, "open_file", Json{{"path", "shell:Downloads"}}),
            "Esse arquivo não existe ou não pode ser aberto: shell:Downloads");
}

#ifdef __linux__
// The desktop's opener with no program for the file: its reason reaches the page.
TEST(OpenInExplorer, AFileNoProgramOpensIsAnError) {
  TempTree t;
  auto file = t.write("take.ondara-nada", "x");
  // One empty directory replaces the user and system XDG locations, so no installed application or
  // file association can be found through them.
  auto empty = t.path() / "xdg";
  fs::create_directories(empty);
  setenv("XDG_DATA_HOME", core::path_utf8(empty).c_str(), 1);
  setenv("XDG_DATA_DIRS", core::path_utf8(empty).c_str(), 1);
  setenv("XDG_CONFIG_HOME", core::path_utf8(empty).c_str(), 1);
  setenv("XDG_CONFIG_DIRS", core::path_utf8(empty).c_str(), 1);
  InvokeHarness h;
  std::string err = call_error(h, "open_file", Json{{"path", core::path_utf8(file)}});
  // Tests for a prefix: the reason after the parenthesis depends on the system's opener.
  EXPECT_EQ(err.rfind("Nenhum programa abriu o arquivo (", 0), 0u) << err;
}
#endif
