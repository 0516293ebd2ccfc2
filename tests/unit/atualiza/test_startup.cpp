/*
 * Tests what the updater does around a program start: clearing old installers, recognising a start
 * in the tray, and reading the note a failed installation left. The file cases work in a temporary
 * folder and compare what remains on disk afterwards, so both deleting too much and deleting too
 * little fail. The argument cases use hand-made lists first and then the test process itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "ondara_atualiza/atualizacao.h"
#include "support/temp_tree.h"

namespace fs = std::filesystem;

TEST(SetupUpdater, DeletesOnlyOldInstallersOfTheFolderItself) {
  testsupport::TempTree tmp;
  fs::path dir = tmp.path() / "ondara-atualizacao";
  // Names must begin with "OndaraRec-", case included, whatever follows. Three files do, even the
  // bare prefix; the lower-case one, the other product's and the one with a blank in place of the
  // hyphen must stay.
  for (const char* name : {"OndaraRec-0.4.7-setup.exe", "OndaraRec-qualquer", "ondararec-0.4.6-setup.exe",
                           "Outro-1.0-setup.exe", "OndaraRec 0.4.7.exe", "OndaraRec-"})
    tmp.write("ondara-atualizacao/" + std::string(name), "x");
  // A folder whose name matches must survive, and so must the matching file inside it: the
  // deletion neither removes folders nor descends into them.
  tmp.write("ondara-atualizacao/OndaraRec-pasta/OndaraRec-dentro.exe", "x");
  // The product name is given with a blank here, while the file names have none; the match has to
  // drop it.
  ondara_atualiza::delete_old_installers(dir, "Ondara Rec");
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"ondararec-0.4.6-setup.exe", "Outro-1.0-setup.exe", "OndaraRec 0.4.7.exe",
                                         "OndaraRec-pasta"}));
  EXPECT_TRUE(fs::exists(dir / "OndaraRec-pasta" / "OndaraRec-dentro.exe"));
  // A folder that is not there is no error.
  ondara_atualiza::delete_old_installers(tmp.path() / "nenhuma", "OndaraRec");
#ifdef _WIN32
  EXPECT_EQ(ondara_atualiza::installer_folder().filename(), "ondara-atualizacao");
#else
  // The temporary folder is shared: each user has a folder of their own.
  EXPECT_EQ(ondara_atualiza::installer_folder().filename(), "ondara-atualizacao-" + std::to_string(geteuid()));
#endif
}

TEST(StartedInTray, TheWholeArgumentExactly) {
  using V = std::vector<std::string>;
  EXPECT_TRUE(ondara_atualiza::started_in_tray(V{"ondararec", "--bandeja"}));
  EXPECT_TRUE(ondara_atualiza::started_in_tray(V{"--bandeja"}));  // the program's own path counts too
  EXPECT_TRUE(ondara_atualiza::started_in_tray(V{"ondararec", "x", "--bandeja", "y"}));
  for (const V& no : {V{"ondararec"}, V{"ondararec", "--Bandeja"}, V{"ondararec", "--bandeja "},
                      V{"ondararec", "--bandeja=1"}, V{"ondararec", "-bandeja"}, V{}})
    EXPECT_FALSE(ondara_atualiza::started_in_tray(no));
  auto args = ondara_atualiza::process_arguments();
  ASSERT_FALSE(args.empty());
  // The process's own list starts with its program path, which holds the test binary's name.
  EXPECT_NE(args[0].find("atualiza_tests"), std::string::npos) << args[0];
  EXPECT_FALSE(ondara_atualiza::started_in_tray());
}

TEST(FailedUpdate, TheInstallersLineIsReadOnceInEitherEncoding) {
  testsupport::TempTree tmp;
  const std::string line = "A atualização para a versão 0.4.9 não foi instalada: os arquivos continuaram em uso.";
  std::u16string wide = u"\xFEFF" u"A atualização para a versão 0.4.9 não foi instalada: os arquivos continuaram em uso.\r\n";
  std::string utf16;
  // Low byte first, which is UTF-16LE: the leading U+FEFF becomes FF FE, and "ç" (U+00E7) becomes
  // E7 00.
  for (char16_t c : wide) {
    utf16.push_back(char(c & 0xFF));
    utf16.push_back(char(c >> 8));
  }
  struct Case {
    const char* what;
    std::optional<std::string> bytes;  // none: no file
    std::optional<std::string> note;
  } cases[] = {
      {"as the installer writes it", utf16, line},
      {"in UTF-8", line + "\n", line},
      {"empty", std::string(), std::nullopt},
      {"no file", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The cases share one folder, so "no file" holds only because the read before it removed the
    // note. An empty note gives no text but is removed as well.
    if (c.bytes) tmp.write(ondara_atualiza::kFailureNoteName, *c.bytes);
    EXPECT_EQ(ondara_atualiza::take_failure_note(tmp.path()), c.note) << c.what;
    EXPECT_FALSE(fs::exists(tmp.path() / ondara_atualiza::kFailureNoteName)) << c.what << ": shown once";
  }
}
