/*
 * Runs the UI thread of the Win32 back end: it opens a hidden host window and the web view
 * environment, then dispatches messages until told to quit. Work from other threads is queued
 * under a mutex and announced to the host window by a posted message; the same window receives
 * tray clicks, menu commands, hotkeys and timers and passes them on. The environment must exist
 * before a window asks for its web view, and the host window before a tray adds its icon, so
 * `start` comes first and `run_loop` last. Windows are kept by label without a lock, trays behind
 * their own mutex.
 */
#include "host/win32/win32_backend.h"

#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/files.h"
#include "core/panic.h"
#include "core/win32/wide.h"
#include "host/page_scheme.h"
#include "host/win32/hotkeys_user32.h"
#include "host/win32/web_resources.h"
#include "host/win32/webview2_handlers.h"
#include "host/win32/webview2_loader.h"
#include "host/win32/win32_tray.h"
#include "host/win32/win32_window.h"

namespace host::win32 {

namespace fs = std::filesystem;
using core::win32::ComPtr;
using core::win32::to_wide;

namespace {

// How long create_environment waits for an answer before `start` fails.
constexpr auto kEnvironmentTimeout = std::chrono::seconds(60);

// Said once, in the user's language, before the program ends without a window.
[[noreturn]] void no_runtime_exit() {
  MessageBoxW(nullptr,
              L"O OndaraRec precisa do Microsoft Edge WebView2 Runtime para mostrar as suas janelas, e ele não está "
              L"instalado neste computador.\n\n"
              L"Instale o WebView2 Runtime (a versão \"Evergreen\") pelo site da Microsoft, "
              L"developer.microsoft.com/microsoft-edge/webview2, e abra o OndaraRec de novo.",
              L"OndaraRec", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  std::fprintf(stderr, "no WebView2 runtime found\n");
  std::exit(kExitNoWebView);
}

// Gives <local app data>\<identifier>\WebView2, so each user and each identifier has browser data
// of its own. When the known folder cannot be had, the temporary folder takes its place.
fs::path user_data_folder(const std::string& identifier) {
  wchar_t* raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw);
  // The buffer is the caller's to free even when the call failed, so it gets its owner before the
  // result is looked at.
  core::win32::TaskMem<wchar_t> owned(raw);
  fs::path base = SUCCEEDED(hr) && raw ? fs::path(raw) : fs::temp_directory_path();
  return base / core::u8path(identifier) / L"WebView2";
}

}  // namespace

fs::path executable_folder() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    // A buffer that is too small gets a cut path and a return value equal to its size, so only n <
    // size means the whole path fitted; otherwise 260 grows to 520, then 1040. A failed call
    // returns 0 and ends the loop with an empty path.
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  return fs::path(buf).parent_path();
}

Win32Backend::Win32Backend(WebViewRuntime runtime) : runtime_(std::move(runtime)) {}

Win32Backend::~Win32Backend() {
  // The order matters: windows and trays still use the back end while they go, and a tray names
  // its icon by the host window, so that window is destroyed last.
  windows_.clear();
  std::lock_guard<std::mutex> l(trays_mu_);
  trays_.clear();
  if (host_hwnd_) DestroyWindow(host_hwnd_);
}

void Win32Backend::post(std::function<void()> fn) {
  bool was_empty;
  {
    std::lock_guard<std::mutex> l(posted_mu_);
    // Read under the same lock as the push, so of several threads racing to fill an empty queue
    // exactly one sees it empty and sends the message.
    was_empty = posted_.empty();
    posted_.push_back(std::move(fn));
  }
  // One message drains the whole queue, so only the first of a burst needs one.
  if (was_empty) PostMessageW(host_hwnd_, kRunPosted, 0, 0);
}

void Win32Backend::run_posted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> l(posted_mu_);
    // The queue is taken whole and run without the lock, so a function may call `post` itself.
    // What it adds lands in the emptied queue, sends a new message and runs in a later batch.
    batch.swap(posted_);
  }
  for (auto& fn : batch) fn();
}

void Win32Backend::quit(int code) {
  // Stored before the message goes out, since the kQuit case reads it. Without a host window, or
  // when posting fails, the process ends here.
  exit_code_ = code;
  if (!host_hwnd_ || !PostMessageW(host_hwnd_, kQuit, 0, 0)) std::exit(code);
}

// Keeps pointers to both arguments, so they must outlive the back end. The environment comes last
// because waiting for it dispatches messages, which may already reach the host window and the
// hotkeys.
core::Result<void> Win32Backend::start(const AppContext& context, BackendEvents& events) {
  context_ = &context;
  events_ = &events;
  apartment_.emplace(COINIT_APARTMENTTHREADED);
  if (!apartment_->usable()) return core::Err("COM: " + core::win32::hresult_text(apartment_->result()));

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Win32Backend::host_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kHostWindowClass;
  RegisterClassExW(&wc);
  // A hidden top-level window rather than a message-only one: it hears the shell's
  // broadcast after an Explorer restart and can own the tray menu in the foreground.
  host_hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kHostWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                               GetModuleHandleW(nullptr), this);
  if (!host_hwnd_) return core::Err("the host window cannot be created: " + core::os_error_text(int(GetLastError())));
  // Until this is set host_proc gives messages their default handling, so those sent during
  // CreateWindowExW do not reach on_host_message.
  SetWindowLongPtrW(host_hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // The number of a registered message is known only at run time, so on_host_message compares it
  // under `default` instead of in a case.
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");

  // Every window answers its page's requests with this server object, so it is filled in before a
  // window can exist.
  files_.token = make_token();
  files_.page_origin = std::string(kPageOrigin);
  hotkeys_ = std::make_unique<HotKeys>(host_hwnd_, events);
  return create_environment();
}

// Makes the asynchronous creation look like a plain call: it starts it, then pumps this thread's
// messages until the handler has stored an outcome.
core::Result<void> Win32Backend::create_environment() {
  fs::path data = user_data_folder(context_->identity.identifier);
  std::error_code ec;
  fs::create_directories(data, ec);

  struct Outcome {
    bool done = false;
    HRESULT hr = E_PENDING;
  };
  // Shared with the handler, which may still be called after a timeout has ended this function.
  auto outcome = std::make_shared<Outcome>();
  auto handler = make_callback<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                               wv2::ICoreWebView2Environment*>(
      wv2::IID_EnvironmentCompleted, [this, outcome](HRESULT hr, wv2::ICoreWebView2Environment* env) {
        outcome->done = true;
        outcome->hr = hr;
        if (SUCCEEDED(hr) && env) environment_ = ComPtr<wv2::ICoreWebView2Environment>::share(env);
        return S_OK;
      });
  auto options = make_environment_options(runtime_.version);
  if (auto r = create_webview_environment(runtime_, data, options.get(), handler.get()); !r) return r;

  // The answer comes through this thread's messages; nothing else runs yet.
  auto deadline = std::chrono::steady_clock::now() + kEnvironmentTimeout;
  while (!outcome->done) {
    if (std::chrono::steady_clock::now() > deadline) return core::Err("the web view environment did not answer");
    // Wakes for a message or after 100 ms, so the deadline is tested about ten times a second even
    // when nothing arrives.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // The loader's word for "no runtime installed".
  if (outcome->hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) no_runtime_exit();
  // A success code that came without an environment counts as a failure too.
  if (FAILED(outcome->hr) || !environment_)
    return core::Err("the web view environment cannot be created: " + core::win32::hresult_text(outcome->hr));
  return {};
}

// The window enters the map only when both steps have succeeded; on an early return the unique_ptr
// destroys it again. Success means the web view has been asked for: it arrives later, through the
// message loop.
core::Result<void> Win32Backend::create_window(const JanelaConfig& config, const std::string& page_script) {
  if (windows_.count(config.label)) return core::Err("a window labelled " + config.label + " already exists");
  auto w = std::make_unique<Win32Window>(*this, config, page_script);
  const std::string& title = config.title.empty() ? context_->identity.product_name : config.title;
  if (auto r = w->create(to_wide(title)); !r) return r;
  if (auto r = w->attach_web_view(page_url(config.url)); !r) return r;
  windows_.emplace(config.label, std::move(w));
  return {};
}

Window* Win32Backend::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void Win32Backend::window_destroyed(const std::string& label) {
  // The event goes out while the label is still in the map, so a listener can look the window up,
  // though its HWND is already null.
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::Destroyed;
  events_->window_event(label, ev);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Still inside its own window procedure: freed once that has returned.
  std::shared_ptr<Win32Window> gone(std::move(it->second));
  windows_.erase(it);
  // std::function needs something it can copy, hence the shared_ptr. The function does nothing
  // when run; the window is freed when run_posted drops the batch that holds it.
  post([gone] {});
}

void Win32Backend::eval(const std::string& label, const std::string& script) {
  auto it = windows_.find(label);
  if (it != windows_.end()) it->second->eval(script);
}

core::Result<void> Win32Backend::create_tray(const TrayConfig& config) {
  std::lock_guard<std::mutex> l(trays_mu_);
  for (const auto& t : trays_)
    if (t->id() == config.id) return core::Err("a tray icon with id " + config.id + " already exists");
  // The number is the tray's index in the list, which lets kTrayCallback find it by wParam. The
  // third tray gets 2, and its menu commands start at 0x4000 + 2 * 0x100 = 0x4200.
  auto tray = std::make_unique<Win32Tray>(*this, config, UINT(trays_.size()));
  if (auto r = tray->add(); !r) return r;
  trays_.push_back(std::move(tray));
  return {};
}

Tray* Win32Backend::tray(std::string_view id) {
  std::lock_guard<std::mutex> l(trays_mu_);
  for (const auto& t : trays_)
    if (t->id() == id) return t.get();
  return nullptr;
}

core::Result<void> Win32Backend::grab_shortcut(const Accelerator& accelerator) { return hotkeys_->grab(accelerator); }

void Win32Backend::ungrab_shortcut(const Accelerator& accelerator) { hotkeys_->ungrab(accelerator); }

core::Result<void> Win32Backend::open_url(const std::string& url) {
  std::wstring w = to_wide(url);
  auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success by a value above 32; the handle type it returns is a relic.
  if (r <= 32) return core::Err("cannot open " + url + ": " + core::os_error_text(int(GetLastError())));
  return {};
}

std::string Win32Backend::local_file_base() const { return local_file_base_for(files_); }

App::IconSizes Win32Backend::icon_sizes() const {
  return {GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CXICON)};
}

LRESULT CALLBACK Win32Backend::host_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  return core::guarded("host::win32::ui", [&] { return self->on_host_message(msg, wp, lp); });
}

LRESULT Win32Backend::on_host_message(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kRunPosted:
      run_posted();
      return 0;
    case kQuit:
      PostQuitMessage(exit_code_);
      return 0;
    case kTrayCallback: {
      Win32Tray* t = nullptr;
      {
        std::lock_guard<std::mutex> l(trays_mu_);
        if (wp < trays_.size()) t = trays_[wp].get();
      }
      // Called without the lock: it sends events and may keep a menu open for a long time, and a
      // handler that looks up a tray would lock the same mutex again.
      if (t) t->on_callback(lp);
      return 0;
    }
    case WM_COMMAND: {
      std::vector<Win32Tray*> all;
      {
        std::lock_guard<std::mutex> l(trays_mu_);
        for (const auto& t : trays_) all.push_back(t.get());
      }
      // A tray accepts only numbers from its own block of 0x100, so at most one of them takes the
      // command.
      for (auto* t : all)
        if (t->on_command(LOWORD(wp))) return 0;
      break;
    }
    case WM_HOTKEY:
      if (hotkeys_ && hotkeys_->on_hotkey(wp)) return 0;
      break;
    case WM_TIMER:
      if (hotkeys_ && hotkeys_->on_timer(wp)) return 0;
      break;
    default:
      // taskbar_created_ is 0 until it is registered, and so is WM_NULL, which the tray posts
      // after its menu; the second test keeps the two apart.
      if (msg == taskbar_created_ && msg != 0) {
        std::lock_guard<std::mutex> l(trays_mu_);
        for (const auto& t : trays_) t->re_add();
        return 0;
      }
      break;
  }
  return DefWindowProcW(host_hwnd_, msg, wp, lp);
}

int Win32Backend::run_loop() {
  MSG msg;
  // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The web views close before the process goes, so their storage is written out.
  for (auto& [label, w] : windows_) w->close_web_view();
  {
    std::lock_guard<std::mutex> l(trays_mu_);
    // The shell can go on showing the icon of a process that has ended. The destructor's own
    // `remove` then finds nothing left to do.
    for (const auto& t : trays_) t->remove();
  }
  return exit_code_;
}

}  // namespace host::win32

namespace host {

// The awareness has to be set before the process makes its first window, even the message box of
// no_runtime_exit.
core::Result<std::unique_ptr<Backend>> make_desktop_backend() {
  // Positions and sizes in physical pixels on every monitor.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  auto runtime = win32::find_webview_runtime(win32::executable_folder());
  if (!runtime) win32::no_runtime_exit();
  return std::unique_ptr<Backend>(new win32::Win32Backend(std::move(*runtime)));
}

}  // namespace host
