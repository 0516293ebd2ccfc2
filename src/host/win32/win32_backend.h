// The Win32 + WebView2 back end. The UI thread is the thread that calls `start`: it
// owns every window, the web views and the tray, in a single-threaded COM apartment.
// Other threads reach it through `post` and `quit`, which post to a message-only window.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/win32/com.h"
#include "host/backend.h"
#include "host/local_files.h"
#include "host/win32/webview2_api.h"
#include "host/win32/webview2_loader.h"

namespace host::win32 {

class Win32Window;
class Win32Tray;
class HotKeys;

// The message-only window's class: the tests find it by this name and the process id.
inline constexpr const wchar_t* kHostWindowClass = L"OndaraRecHost";
// Messages of the message-only window.
inline constexpr UINT kRunPosted = WM_APP + 1;
inline constexpr UINT kQuit = WM_APP + 2;
inline constexpr UINT kTrayCallback = WM_APP + 3;  // wParam: the tray's number
// Tray menu item n of tray t is WM_COMMAND kMenuCommandBase + t * kMenuStride + n, n being
// the item's place when the tray was made (items added later get the next numbers).
inline constexpr UINT kMenuCommandBase = 0x4000;
inline constexpr UINT kMenuStride = 0x100;

// The exit status when no WebView2 runtime can be found: the user has been told.
inline constexpr int kExitNoWebView = 2;

class Win32Backend final : public Backend {
 public:
  explicit Win32Backend(WebViewRuntime runtime);
  ~Win32Backend() override;

  void post(std::function<void()> fn) override;
  void quit(int code) override;
  core::Result<void> start(const AppContext& context, BackendEvents& events) override;
  core::Result<void> create_window(const JanelaConfig& config, const std::string& page_script) override;
  Window* window(std::string_view label) override;
  void eval(const std::string& label, const std::string& script) override;
  core::Result<void> create_tray(const TrayConfig& config) override;
  Tray* tray(std::string_view id) override;
  void open_dialog(const std::string& parent_label, const DialogOptions& options,
                   std::function<void(core::json::Json)> done) override;
  core::Result<void> grab_shortcut(const Accelerator& accelerator) override;
  void ungrab_shortcut(const Accelerator& accelerator) override;
  core::Result<void> open_url(const std::string& url) override;
  std::string local_file_base() const override;
  App::IconSizes icon_sizes() const override;
  int run_loop() override;

  // Used by the windows (UI thread).
  BackendEvents& events() { return *events_; }
  const AppContext& context() const { return *context_; }
  wv2::ICoreWebView2Environment* environment() const { return environment_.get(); }
  const LocalFileServer& file_server() const { return files_; }
  void window_destroyed(const std::string& label);
  HWND host_window() const { return host_hwnd_; }

 private:
  static LRESULT CALLBACK host_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT on_host_message(UINT msg, WPARAM wp, LPARAM lp);
  void run_posted();
  core::Result<void> create_environment();

  WebViewRuntime runtime_;
  std::optional<core::win32::ComApartment> apartment_;
  BackendEvents* events_ = nullptr;
  const AppContext* context_ = nullptr;
  HWND host_hwnd_ = nullptr;
  UINT taskbar_created_ = 0;
  core::win32::ComPtr<wv2::ICoreWebView2Environment> environment_;
  LocalFileServer files_;
  std::unique_ptr<HotKeys> hotkeys_;
  std::map<std::string, std::unique_ptr<Win32Window>, std::less<>> windows_;  // UI thread
  mutable std::mutex trays_mu_;  // guards trays_ (looked up from any thread)
  std::vector<std::unique_ptr<Win32Tray>> trays_;
  std::mutex posted_mu_;  // guards posted_
  std::deque<std::function<void()>> posted_;
  std::atomic<int> exit_code_{0};
};

// The application's executable folder.
std::filesystem::path executable_folder();

}  // namespace host::win32
