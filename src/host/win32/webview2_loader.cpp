/*
 * Finds a WebView2 runtime and starts the creation of its environment. The search looks beside the
 * executable first, then in the registry, and yields a library path, a version text and a kind.
 * The kind then decides which export create_webview_environment calls and with what arguments, so
 * the three values must stay together. Finding loads nothing; only creation loads the library, and
 * the environment itself is delivered later to the caller's handler.
 */
#include "host/win32/webview2_loader.h"

#include <windows.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "core/os_error.h"
#include "core/win32/com.h"
#include "core/win32/wide.h"

namespace host::win32 {

namespace fs = std::filesystem;
using core::win32::from_wide;

namespace {

// A missing key, a value of another type, text too long for the buffer and an empty string all
// come back as nullopt, so callers have one case to handle.
std::optional<std::wstring> registry_text(HKEY root, const std::wstring& key, const wchar_t* value) {
  wchar_t buf[1024];
  // Counted in bytes, not characters: 2048 for these 1024 wide characters.
  DWORD size = sizeof buf;
  // Reads the 64-bit registry view; RegGetValueW ensures the terminating null that the conversion
  // below relies on.
  if (RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, buf, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  std::wstring s(buf);
  if (s.empty()) return std::nullopt;
  return s;
}

fs::path env_folder(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  return v ? fs::path(v) : fs::path();
}

// The error_code form turns an unreadable path into false instead of an exception.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::string file_version(const fs::path& library) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(library.c_str(), &ignored);
  if (size == 0) return "";
  std::vector<unsigned char> info(size);
  if (!GetFileVersionInfoW(library.c_str(), 0, size, info.data())) return "";
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // On success `fixed` points into `info`, so it is not freed and must not outlive it.
  if (!VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
      length < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != VS_FFI_SIGNATURE)
    return "";
  // Each 32-bit half packs two numbers: 0x00910000 and 0x0ED8002F give 145.0.3800.47.
  return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
}

// Only builds the path; callers test that the file exists.
fs::path client_library_in(const fs::path& runtime_folder) {
  return runtime_folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
}

std::optional<WebViewRuntime> installed_runtime() {
  struct Place {
    HKEY root;
    const wchar_t* base;
    fs::path default_parent;  // where that kind of install puts its version folders
  };
  const fs::path machine = env_folder(L"ProgramFiles(x86)") / L"Microsoft" / L"EdgeWebView" / L"Application";
  const fs::path user = env_folder(L"LOCALAPPDATA") / L"Microsoft" / L"EdgeWebView" / L"Application";
  const Place places[] = {
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\", machine},
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\EdgeUpdate\\", machine},
      {HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate\\", user},
  };
  // The first place whose library is really on disk wins, machine-wide installs before the user's.
  for (const auto& p : places) {
    std::wstring client = std::wstring(p.base) + L"Clients\\" + wv2::kRuntimeClientKey;
    auto version = registry_text(p.root, client, L"pv");
    // "0.0.0.0" is what an uninstalled runtime leaves behind.
    if (!version || *version == L"0.0.0.0") continue;
    std::wstring state = std::wstring(p.base) + L"ClientState\\" + wv2::kRuntimeClientKey;
    fs::path folder;
    // A recorded folder is used as it is; otherwise the version names a folder under the default
    // parent.
    if (auto f = registry_text(p.root, state, L"EBWebView"))
      folder = fs::path(*f);
    else
      folder = p.default_parent / *version;
    fs::path library = client_library_in(folder);
    // A registration can outlive its files, so the search goes on.
    if (!is_file(library)) continue;
    return WebViewRuntime{WebViewRuntime::Kind::Installed, library, from_wide(*version)};
  }
  return std::nullopt;
}

std::optional<WebViewRuntime> find_webview_runtime(const fs::path& exe_folder) {
  // The loader chooses the runtime itself, so the version stays unknown here.
  if (fs::path loader = exe_folder / kLoaderDll; is_file(loader))
    return WebViewRuntime{WebViewRuntime::Kind::LoaderDll, loader, ""};
  if (fs::path fixed = client_library_in(exe_folder / kFixedRuntimeFolder); is_file(fixed))
    // No registration tells a fixed runtime's version: its client library's file
    // version does.
    return WebViewRuntime{WebViewRuntime::Kind::FixedFolder, fixed, file_version(fixed)};
  return installed_runtime();
}

// Success means only that creation has begun; the handler reports the outcome.
core::Result<void> create_webview_environment(const WebViewRuntime& runtime, const fs::path& user_data,
                                              wv2::ICoreWebView2EnvironmentOptions* options,
                                              wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Loaded for the life of the process: the environment's objects live in it.
  HMODULE lib = LoadLibraryExW(runtime.library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!lib) return core::Err("cannot load " + core::path_utf8(runtime.library) + ": " + core::os_error_text(int(GetLastError())));
  HRESULT hr = E_FAIL;
  if (runtime.kind == WebViewRuntime::Kind::LoaderDll) {
    auto create = reinterpret_cast<wv2::CreateEnvironmentWithOptionsFn>(
        reinterpret_cast<void*>(GetProcAddress(lib, wv2::kCreateEnvironmentExport)));
    if (!create) return core::Err(core::path_utf8(runtime.library) + " has no " + wv2::kCreateEnvironmentExport);
    // The null browser folder leaves the search for an installed runtime to the loader.
    hr = create(nullptr, user_data.c_str(), options, handler);
  } else {
    auto create = reinterpret_cast<wv2::CreateInternalFn>(
        reinterpret_cast<void*>(GetProcAddress(lib, wv2::kCreateInternalExport)));
    if (!create) return core::Err(core::path_utf8(runtime.library) + " has no " + wv2::kCreateInternalExport);
    // LoaderDll was handled above, so 0 here means Installed.
    int32_t kind = runtime.kind == WebViewRuntime::Kind::FixedFolder ? 1 : 0;
    hr = create(TRUE, kind, user_data.c_str(), options, handler);
  }
  if (FAILED(hr)) return core::Err("the web view environment cannot be created: " + core::win32::hresult_text(hr));
  return {};
}

}  // namespace host::win32
