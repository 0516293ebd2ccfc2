// The installer in the wine prefix: a silent per-user install with its shortcut,
// uninstaller and installed-programs entry; the updater's silent update that starts the
// program again with its arguments; the uninstaller taking it all away. The installer
// under test carries a stand-in ffmpeg.exe and the web-view stand-in as its loader, so
// the restarted program reports how it was started.
#include <gtest/gtest.h>

#include <fstream>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "core/win32/com.h"
#include "host/win32/app_under_test.h"
#include "host/win32/win32_backend.h"

namespace {

namespace fs = std::filesystem;
using testsupport::AppUnderTest;
using testsupport::Json;

constexpr const wchar_t* kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OndaraRec";

fs::path known_folder(const KNOWNFOLDERID& id) {
  wchar_t* raw = nullptr;
  SHGetKnownFolderPath(id, 0, nullptr, &raw);
  core::win32::TaskMem<wchar_t> owned(raw);
  return raw ? fs::path(raw) : fs::path();
}

std::wstring uninstall_value(const wchar_t* name) {
  wchar_t buf[1024] = L"";
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
    return L"";
  return buf;
}

bool eventually(const std::function<bool()>& f, int tries = 1500) {
  for (int i = 0; i < tries; ++i) {
    if (f()) return true;
    Sleep(20);
  }
  return false;
}

std::optional<DWORD> run(const std::wstring& args) {
  AppUnderTest setup(fs::path(ONDARA_TEST_INSTALLER), args);
  return setup.wait_exit(std::chrono::minutes(3));
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

class Installer : public ::testing::Test {
 protected:
  // Whatever an earlier failed run left behind goes first, and this run's goes after.
  void SetUp() override { TearDown(); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(default_dir, ec);
    fs::remove_all(custom_dir, ec);
    fs::remove(shortcut, ec);
    RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey);
  }
  fs::path default_dir = known_folder(FOLDERID_LocalAppData) / L"Programs" / L"OndaraRec";
  fs::path custom_dir = known_folder(FOLDERID_LocalAppData) / L"OndaraRec-teste" / L"Outro Lugar";
  fs::path shortcut = known_folder(FOLDERID_Programs) / L"OndaraRec.lnk";
};

TEST_F(Installer, InstallsUpdatesWithRestartAndUninstalls) {
  // A silent install, per user, where the user's programs go.
  ASSERT_EQ(run(L"/S"), DWORD(0));
  for (const wchar_t* f : {L"ondararec.exe", L"ffmpeg.exe", L"WebView2Loader.dll", L"uninstall.exe"})
    EXPECT_TRUE(present(default_dir / f)) << fs::path(f).string();
  EXPECT_TRUE(present(shortcut));
  EXPECT_EQ(uninstall_value(L"DisplayName"), L"OndaraRec");
  EXPECT_EQ(uninstall_value(L"DisplayVersion"), L"" ONDARA_VERSION);
  EXPECT_EQ(fs::path(uninstall_value(L"InstallLocation")), default_dir);
  EXPECT_NE(uninstall_value(L"UninstallString").find(L"uninstall.exe"), std::wstring::npos);

  // The update the updater starts: over the installed copy, then the program again,
  // with what follows /ARGS.
  fs::remove(default_dir / L"ffmpeg.exe");
  AppUnderTest update(fs::path(ONDARA_TEST_INSTALLER), L"/S /UPDATE /R /ARGS --bandeja");
  auto env = update.wait_for([](const Json& j) { return j.value("ev", "") == "env"; }, std::chrono::minutes(3));
  ASSERT_TRUE(env) << "the program did not start after the update";
  EXPECT_EQ(update.wait_exit(std::chrono::minutes(1)), DWORD(0));
  EXPECT_TRUE(present(default_dir / L"ffmpeg.exe")) << "the update put its files back";
  std::string cmdline = env->value("cmdline", "");
  EXPECT_NE(cmdline.find("ondararec.exe"), std::string::npos) << env->dump();
  EXPECT_TRUE(cmdline.size() > 10 && cmdline.substr(cmdline.size() - 10) == " --bandeja") << cmdline;

  // The restarted program is in the tray: its windows exist and stay hidden; "Sair" ends it.
  DWORD pid = env->value("pid", 0u);
  HANDLE program = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  ASSERT_NE(program, nullptr);
  for (int i = 0; i < 7; ++i)
    EXPECT_TRUE(update.wait_for([](const Json& j) { return j.value("ev", "") == "loaded"; }));
  HWND host = nullptr;
  EXPECT_TRUE(eventually([&] { return (host = testsupport::find_process_window(pid, host::win32::kHostWindowClass)); }));
  EXPECT_EQ(testsupport::find_process_window(pid, L"OndaraRecWindow", nullptr, true), nullptr) << "a window shows";
  PostMessageW(host, WM_COMMAND, host::win32::kMenuCommandBase + 3, 0);
  EXPECT_EQ(WaitForSingleObject(program, 60000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(program, &code);
  CloseHandle(program);
  EXPECT_EQ(code, DWORD(0));

  // The uninstaller runs from a copy of itself and takes everything away.
  AppUnderTest uninstall(default_dir / L"uninstall.exe", L"/S");
  EXPECT_TRUE(uninstall.wait_exit(std::chrono::minutes(1)));
  EXPECT_TRUE(eventually([&] { return !present(default_dir / L"ondararec.exe") && !present(shortcut); }));
  EXPECT_TRUE(eventually([&] { return !present(default_dir); }));
  // The copy removes the program's entry after its files, in its own time.
  EXPECT_TRUE(eventually([&] { return uninstall_value(L"DisplayName").empty(); })) << "still listed as installed";
}

TEST_F(Installer, AnUpdateGoesWhereTheUserInstalled) {
  ASSERT_EQ(run(L"/S /D=" + custom_dir.wstring()), DWORD(0));
  ASSERT_TRUE(present(custom_dir / L"ondararec.exe"));
  fs::remove(custom_dir / L"ondararec.exe");
  ASSERT_EQ(run(L"/S /UPDATE"), DWORD(0));
  EXPECT_TRUE(present(custom_dir / L"ondararec.exe"));
  EXPECT_FALSE(present(default_dir));
}

}  // namespace

namespace {

std::string read_note(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(Installer, AnUpdateWaitsForTheProgramAndChangesNothingWhenItCannotReplaceIt) {
  ASSERT_EQ(run(L"/S"), DWORD(0));
  const fs::path exe = default_dir / L"ondararec.exe";
  const fs::path note = default_dir / L"atualizacao-falhou.txt";
  RegSetKeyValueW(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion", REG_SZ, L"0.0.1", sizeof(L"0.0.1"));

  // The program that started the update still holds its files for longer than the
  // installer would retry them: the installer waits for that process to end.
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"\"" + fs::path(ONDARA_HOLD_FILE).wstring() + L"\" \"" + exe.wstring() + L"\" 14000";
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  Sleep(500);  // holding
  EXPECT_EQ(run(L"/S /UPDATE /PID=" + std::to_wstring(pi.dwProcessId)), DWORD(0));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_OBJECT_0) << "the installer did not wait for the program";
  CloseHandle(pi.hProcess);
  EXPECT_EQ(uninstall_value(L"DisplayVersion"), L"0.4.8");
  EXPECT_FALSE(present(note));

  // Held past every wait: nothing is replaced, the old version stays listed and the
  // program finds the reason beside it.
  RegSetKeyValueW(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion", REG_SZ, L"0.0.1", sizeof(L"0.0.1"));
  HANDLE held = CreateFileW(exe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_NE(run(L"/S /UPDATE"), DWORD(0)) << "a failed update reported as done";
  CloseHandle(held);
  EXPECT_EQ(uninstall_value(L"DisplayVersion"), L"0.0.1");
  ASSERT_TRUE(present(note));
  const std::string text = read_note(note);
  const std::u16string expected = u"\xFEFF" u"A atualização para a versão 0.4.8 não foi instalada";
  EXPECT_EQ(text.compare(0, expected.size() * 2, reinterpret_cast<const char*>(expected.data()), expected.size() * 2), 0);
}

}  // namespace
