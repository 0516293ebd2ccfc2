/*
 * Runs the program as a child process and talks to it over a named pipe, one JSON value per line
 * in each direction. The constructor makes the pipe first, hands its name to the child through the
 * environment, then starts a reader thread. That thread appends parsed lines to reports_ under
 * mu_, where wait_for takes them and seen copies them. The destructor ends the process before
 * joining the reader. The free functions prepare what the child will find: its folder, a DLL's
 * version resource, registry values.
 */
#include "app_under_test.h"

#include <atomic>
#include <cstddef>
#include <cwchar>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// The first call only counts UTF-16 units. The length is passed explicitly, so no terminator is
// counted, and an empty string gives n = 0 and an empty result.
std::wstring widen(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

// The parent's environment with `extra` set, as CreateProcessW takes it.
std::wstring environment_block(const std::vector<std::pair<std::wstring, std::wstring>>& extra) {
  std::wstring block;
  wchar_t* env = GetEnvironmentStringsW();
  // The block is a run of null-terminated entries closed by an empty one, which is where the loop
  // stops.
  for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
    std::wstring entry(p);
    bool replaced = false;
    // The "=" is part of the comparison, so a key PATH replaces "Path=..." but leaves
    // "PATHEXT=..." alone.
    for (const auto& [k, v] : extra)
      if (_wcsnicmp(entry.c_str(), (k + L"=").c_str(), k.size() + 1) == 0) replaced = true;
    // The null is added as a character; a literal L"\0" would append nothing and run the entries
    // together.
    if (!replaced) block += entry + L'\0';
  }
  FreeEnvironmentStringsW(env);
  for (const auto& [k, v] : extra) block += k + L"=" + v + L'\0';
  block += L'\0';
  return block;
}

}  // namespace

fs::path standin_dll() { return fs::absolute(fs::path(widen(ONDARA_STANDIN_DLL))); }

fs::path install_program(const fs::path& folder, bool with_loader) {
  fs::create_directories(folder);
  fs::copy_file(fs::absolute(fs::path(widen(ONDARA_PROGRAM_EXE))), folder / L"ondararec.exe", fs::copy_options::overwrite_existing);
  if (with_loader) fs::copy_file(standin_dll(), folder / L"WebView2Loader.dll", fs::copy_options::overwrite_existing);
  return folder / L"ondararec.exe";
}

bool set_file_version(const fs::path& dll, const std::wstring& version) {
  unsigned parts[4] = {};
  // Fewer than four numbers, as in "1.2.3", is refused before the file is touched.
  if (swscanf(version.c_str(), L"%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) != 4) return false;
  // VS_VERSIONINFO with its fixed part only: header, key, padding to 32 bits, the value.
  struct {
    WORD length, value_length, type;
    // Fifteen letters and the null fill the key exactly: 6 + 32 bytes, then 2 of padding, put the
    // value at offset 40.
    wchar_t key[16];
    WORD padding;
    VS_FIXEDFILEINFO value;
  } info{};
  static_assert(offsetof(decltype(info), value) % 4 == 0);
  info.length = WORD(sizeof info);
  info.value_length = WORD(sizeof info.value);
  wcscpy(info.key, L"VS_VERSION_INFO");
  info.value.dwSignature = VS_FFI_SIGNATURE;
  info.value.dwStrucVersion = VS_FFI_STRUCVERSION;
  // MAKELONG takes the low word first: 131.0.2903.146 becomes 0x00830000 here and 0x0B570092 in
  // the LS half.
  info.value.dwFileVersionMS = info.value.dwProductVersionMS = MAKELONG(parts[1], parts[0]);
  info.value.dwFileVersionLS = info.value.dwProductVersionLS = MAKELONG(parts[3], parts[2]);
  info.value.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
  info.value.dwFileOS = VOS_NT_WINDOWS32;
  info.value.dwFileType = VFT_DLL;
  // FALSE keeps the resources the file already has.
  HANDLE update = BeginUpdateResourceW(dll.c_str(), FALSE);
  if (!update) return false;
  if (!UpdateResourceW(update, RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                       &info, DWORD(sizeof info))) {
    EndUpdateResourceW(update, TRUE);
    return false;
  }
  // The file is written only at this point, so this result decides success; TRUE above drops the
  // pending update.
  return EndUpdateResourceW(update, FALSE) != FALSE;
}

namespace {
constexpr const wchar_t* kClients = L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kState = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

void set_value(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
  // The size is in bytes and includes the terminator: 14 characters give 30.
  RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_SZ, value.c_str(), DWORD((value.size() + 1) * sizeof(wchar_t)));
}
}  // namespace

// Deletes both keys with everything under them, whether or not set was called, so two live objects
// would share one registration.
RuntimeRegistration::~RuntimeRegistration() {
  RegDeleteTreeW(HKEY_CURRENT_USER, kClients);
  RegDeleteTreeW(HKEY_CURRENT_USER, kState);
}

void RuntimeRegistration::set(const std::wstring& version, const fs::path& folder) {
  set_value(kClients, L"pv", version);
  set_value(kState, L"EBWebView", folder.wstring());
}

AppUnderTest::AppUnderTest(const fs::path& program, const std::wstring& args,
                           std::vector<std::pair<std::wstring, std::wstring>> env) {
  fs::path exe = fs::absolute(program);
  static std::atomic<int> counter{0};
  std::wstring& name = pipe_name_;
  // The process id separates concurrent test runs, the counter separates instances within one run.
  name = L"\\\\.\\pipe\\ondara-standin-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(++counter);
  pipe_ = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0,
                           nullptr);
  env.emplace_back(L"ONDARA_STANDIN_PIPE", name);
  std::wstring block = environment_block(env);
  std::wstring cmd = L"\"" + exe.wstring() + L"\"" + (args.empty() ? L"" : L" " + args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The command line goes in a writable buffer because CreateProcessW may modify it. On failure
  // process_ stays null and no reader starts, which is what started() reports.
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                      exe.parent_path().c_str(), &si, &pi))
    return;
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  pid_ = pi.dwProcessId;
  reader_ = std::thread([this] { read_loop(); });
}

AppUnderTest::~AppUnderTest() {
  if (process_) {
    // Termination is asynchronous, hence the wait after it. The child's end of the pipe closes
    // with it, which ends the reader's ReadFile.
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
    WaitForSingleObject(process_, 10000);
  }
  // A reader still waiting for the program to connect gets a client that goes at once.
  HANDLE poke = CreateFileW(pipe_name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (poke != INVALID_HANDLE_VALUE) CloseHandle(poke);
  if (reader_.joinable()) reader_.join();
  if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
  if (process_) CloseHandle(process_);
}

void AppUnderTest::read_loop() {
  // ERROR_PIPE_CONNECTED means the child connected before this call, which is a good connection.
  if (!ConnectNamedPipe(pipe_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
  std::string buf;
  char chunk[8192];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(pipe_, chunk, sizeof chunk, &n, nullptr) || n == 0) break;
    buf.append(chunk, n);
    size_t nl;
    // A read may end mid-line or hold several lines; an unfinished tail stays in buf for the next
    // chunk.
    while ((nl = buf.find('\n')) != std::string::npos) {
      // With exceptions off, a malformed line yields a discarded value; a throw here would end the
      // whole test process.
      Json j = Json::parse(buf.substr(0, nl), nullptr, false);
      buf.erase(0, nl + 1);
      if (j.is_discarded()) continue;
      std::lock_guard<std::mutex> l(mu_);
      reports_.push_back(std::move(j));
      cv_.notify_all();
    }
  }
}

std::optional<Json> AppUnderTest::wait_for(const std::function<bool(const Json&)>& match,
                                           std::chrono::milliseconds timeout) {
  // `match` runs with mu_ held, so it must not call seen or wait_for on this object.
  std::unique_lock<std::mutex> l(mu_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Starts from zero on each call, so reports an earlier call passed over can still be taken.
  size_t looked = 0;
  for (;;) {
    for (; looked < reports_.size(); ++looked) {
      // The reader only grows reports_; the flags catch up here.
      if (taken_.size() < reports_.size()) taken_.resize(reports_.size(), false);
      if (!taken_[looked] && match(reports_[looked])) {
        taken_[looked] = true;
        return reports_[looked];
      }
    }
    // A report that arrived just as time ran out still gets one look before giving up.
    if (cv_.wait_until(l, deadline) == std::cv_status::timeout && looked == reports_.size()) return std::nullopt;
  }
}

std::vector<Json> AppUnderTest::seen() {
  std::lock_guard<std::mutex> l(mu_);
  return reports_;
}

void AppUnderTest::send(const Json& command) {
  // dump escapes newlines inside strings, so the only raw one ends the command.
  std::string line = command.dump() + "\n";
  DWORD n = 0;
  WriteFile(pipe_, line.data(), DWORD(line.size()), &n, nullptr);
}

std::optional<DWORD> AppUnderTest::wait_exit(std::chrono::milliseconds timeout) {
  if (!process_) return std::nullopt;
  if (WaitForSingleObject(process_, DWORD(timeout.count())) != WAIT_OBJECT_0) {
    TerminateProcess(process_, 99);
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

HWND AppUnderTest::find_window(const wchar_t* cls, const wchar_t* title) const {
  return find_process_window(pid_, cls, title);
}

HWND find_process_window(DWORD pid, const wchar_t* cls, const wchar_t* title, bool visible) {
  struct Search {
    DWORD pid;
    const wchar_t* cls;
    const wchar_t* title;
    bool visible;
    HWND found = nullptr;
  } s{pid, cls, title, visible};
  EnumWindows(
      [](HWND h, LPARAM lp) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lp);
        DWORD owner = 0;
        GetWindowThreadProcessId(h, &owner);
        // TRUE continues the enumeration; FALSE below stops it at the first match.
        if (owner != s->pid || (s->visible && !IsWindowVisible(h))) return TRUE;
        wchar_t buf[256] = L"";
        GetClassNameW(h, buf, 256);
        if (wcscmp(buf, s->cls) != 0) return TRUE;
        if (s->title) {
          GetWindowTextW(h, buf, 256);
          if (wcscmp(buf, s->title) != 0) return TRUE;
        }
        s->found = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

}  // namespace testsupport
