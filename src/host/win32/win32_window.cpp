/*
 * Wraps one top-level window and the web view that fills it. `create` makes the hidden HWND and
 * sizes it for its monitor; attach_web_view asks for a controller, and on_controller later
 * installs the handlers, adds the page script and only then navigates. Scripts given to `eval`
 * before there is a web view wait in a list. From then on window messages become events for the
 * back end, and the page's messages and resource requests are answered through it. WM_DESTROY
 * clears hwnd_, after which the public operations report that the window is gone or return neutral
 * values.
 */
#include "host/win32/win32_window.h"

#include <shlwapi.h>

#include <algorithm>
#include <cmath>

#include "core/panic.h"
#include "core/win32/wide.h"
#include "host/page_scheme.h"
#include "host/win32/web_resources.h"
#include "host/win32/webview2_handlers.h"
#include "host/win32/win32_backend.h"

namespace host::win32 {

namespace {

using core::win32::ComPtr;
using core::win32::from_wide;
using core::win32::take_task_string;
using core::win32::to_wide;

core::Err gone() { return core::Err("window is gone"); }

// Windows counts 96 DPI as 100 %, so 144 gives 1.5. A DPI of 0, the sign of a failed query, counts
// as 1.0.
double dpi_scale(UINT dpi) { return dpi ? dpi / 96.0 : 1.0; }

void register_class() {
  // A plain flag is enough because windows are created on the UI thread alone.
  static bool done = false;
  if (done) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;  // replaced by the window's own procedure once it knows its object
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);
  done = true;
}

}  // namespace

// Translates the record into Win32 style bits. A window without decorations is a bare popup, so
// its resizable, maximizable and minimizable settings have no effect here.
WindowStyle style_for(const JanelaConfig& c) {
  WindowStyle s;
  if (c.decorations) {
    s.style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    if (c.resizable) s.style |= WS_THICKFRAME;
    // The maximize box also needs a resizable window; maximizable alone does not bring it.
    if (c.maximizable && c.resizable) s.style |= WS_MAXIMIZEBOX;
    if (c.minimizable) s.style |= WS_MINIMIZEBOX;
  } else {
    s.style = WS_POPUP;
  }
  // Keeps the window from painting over the area of its child, the web view.
  s.style |= WS_CLIPCHILDREN;
  if (c.always_on_top) s.ex_style |= WS_EX_TOPMOST;
  // A tool window has no taskbar button; an application window always has one.
  s.ex_style |= c.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  if (!c.focusable) s.ex_style |= WS_EX_NOACTIVATE;
  // No surface of its own: only what the web view draws shows, with its transparency.
  if (c.transparent) s.ex_style |= WS_EX_NOREDIRECTIONBITMAP;
  return s;
}

Win32Window::Win32Window(Win32Backend& backend, const JanelaConfig& config, std::string page_script)
    : backend_(backend), config_(config), label_(config.label), page_script_(std::move(page_script)) {}

Win32Window::~Win32Window() {
  close_web_view();
  if (hwnd_) {
    // With the pointer cleared, the WM_DESTROY that follows gets default handling and does not
    // call window_destroyed for an object already on its way out. After a normal close hwnd_ is
    // null and this is skipped.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

core::Result<void> Win32Window::create(const std::wstring& title) {
  register_class();
  WindowStyle s = style_for(config_);
  // The 100 by 100 size is provisional: the real one depends on the DPI, which is known only once
  // the window is on a monitor. Without WS_VISIBLE it stays hidden until `show`.
  hwnd_ = CreateWindowExW(s.ex_style, kWindowClass, title.c_str(), s.style, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100,
                          nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!hwnd_) return core::Err("the window " + label_ + " cannot be created: " + core::os_error_text(int(GetLastError())));
  // The object pointer goes in before the procedure that reads it. Messages sent during creation
  // have had default handling.
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32Window::proc));
  // Greying the system menu's entry disables the title bar's close button as well.
  if (!config_.closable) EnableMenuItem(GetSystemMenu(hwnd_, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);

  // The record's logical sizes and places, at the DPI of the monitor the window is on.
  double f = scale_factor();
  // The record gives the size of the page area: 800 x 600 at 150 % becomes 1200 x 900 pixels, and
  // the frame is added around that.
  SIZE outer = outer_for_inner(int(std::lround(config_.width * f)), int(std::lround(config_.height * f)));
  int x = 0, y = 0;
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  if (config_.center) {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &mi);
    // The work area leaves out the taskbar. With one from 0 to 1920 and an outer width of 816, x
    // is (1920 - 816) / 2 = 552. Centring wins over a recorded place.
    const RECT& wa = mi.rcWork;
    x = wa.left + (wa.right - wa.left - outer.cx) / 2;
    y = wa.top + (wa.bottom - wa.top - outer.cy) / 2;
  } else if (config_.x && config_.y) {
    x = int(std::lround(*config_.x * f));
    y = int(std::lround(*config_.y * f));
  } else {
    // Neither centred nor given both coordinates: the window stays where it was created.
    flags |= SWP_NOMOVE;
  }
  SetWindowPos(hwnd_, nullptr, x, y, outer.cx, outer.cy, flags);
  return {};
}

// Only starts the creation. An error returned here means the request was refused; a failure that
// comes later is printed by on_controller. The URL is captured by value because the caller's
// string may be gone by then.
core::Result<void> Win32Window::attach_web_view(const std::string& url) {
  auto* env = backend_.environment();
  if (!env) return core::Err("no web view environment");
  auto handler = make_callback<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                               wv2::ICoreWebView2Controller*>(
      wv2::IID_ControllerCompleted,
      [this, url](HRESULT hr, wv2::ICoreWebView2Controller* c) { return on_controller(hr, c, url); });
  HRESULT hr = env->CreateCoreWebView2Controller(hwnd_, handler.get());
  if (FAILED(hr)) return core::Err("the web view of " + label_ + " cannot be created: " + core::win32::hresult_text(hr));
  return {};
}

HRESULT Win32Window::on_controller(HRESULT hr, wv2::ICoreWebView2Controller* controller, const std::string& url) {
  // hwnd_ is null when the window was destroyed while its controller was still being made.
  if (FAILED(hr) || !controller || !hwnd_) {
    std::fprintf(stderr, "the web view of %s failed: %s\n", label_.c_str(), core::win32::hresult_text(hr).c_str());
    return S_OK;
  }
  // The reference is kept in a member because the web view lives only as long as its controller is
  // held.
  controller_ = ComPtr<wv2::ICoreWebView2Controller>::share(controller);
  if (FAILED(controller_->get_CoreWebView2(web_view_.put())) || !web_view_) return S_OK;

  ComPtr<wv2::ICoreWebView2Settings> settings;
  if (SUCCEEDED(web_view_->get_Settings(settings.put())) && settings) {
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    // on_web_message depends on this setting; with it off the page's messages would not arrive.
    settings->put_IsWebMessageEnabled(TRUE);
  }
  // One token serves every registration, each overwriting the last: no handler is removed singly,
  // they all go with the web view.
  wv2::EventRegistrationToken token{};
  web_view_->add_WebMessageReceived(
      make_callback<wv2::ICoreWebView2WebMessageReceivedEventHandler, wv2::ICoreWebView2*,
                    wv2::ICoreWebView2WebMessageReceivedEventArgs*>(
          wv2::IID_WebMessageReceivedHandler,
          [this](wv2::ICoreWebView2* s, wv2::ICoreWebView2WebMessageReceivedEventArgs* a) {
            return on_web_message(s, a);
          })
          .get(),
      &token);
  auto navigation = make_callback<wv2::ICoreWebView2NavigationStartingEventHandler, wv2::ICoreWebView2*,
                                  wv2::ICoreWebView2NavigationStartingEventArgs*>(
      wv2::IID_NavigationStartingHandler,
      [this](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs* a) { return on_navigation(a); });
  web_view_->add_NavigationStarting(navigation.get(), &token);
  // Frames may not leave our origin either.
  web_view_->add_FrameNavigationStarting(
      make_callback<wv2::ICoreWebView2NavigationStartingEventHandler, wv2::ICoreWebView2*,
                    wv2::ICoreWebView2NavigationStartingEventArgs*>(
          wv2::IID_NavigationStartingHandler,
          [](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs* a) {
            // Same test as on_navigation, but without page_loading, since the window's own page is
            // not being replaced.
            wchar_t* raw = nullptr;
            std::string uri = SUCCEEDED(a->get_Uri(&raw)) ? take_task_string(raw) : "";
            if (!is_page_origin(uri) && uri != "about:blank") a->put_Cancel(TRUE);
            return S_OK;
          })
          .get(),
      &token);
  // No page opens a window of its own; links for the outside go through the opener.
  web_view_->add_NewWindowRequested(
      make_callback<wv2::ICoreWebView2NewWindowRequestedEventHandler, wv2::ICoreWebView2*,
                    wv2::ICoreWebView2NewWindowRequestedEventArgs*>(
          wv2::IID_NewWindowRequestedHandler,
          [](wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* a) {
            // Handled with no window supplied means that none opens; left unhandled, the runtime
            // would show a popup of its own.
            a->put_Handled(TRUE);
            return S_OK;
          })
          .get(),
      &token);
  std::wstring filter = to_wide(std::string(kPageOrigin) + "/*");
  // WebResourceRequested is raised only for addresses that match a filter, so without this line
  // on_resource would not be called.
  web_view_->AddWebResourceRequestedFilter(filter.c_str(), wv2::kResourceAll);
  web_view_->add_WebResourceRequested(
      make_callback<wv2::ICoreWebView2WebResourceRequestedEventHandler, wv2::ICoreWebView2*,
                    wv2::ICoreWebView2WebResourceRequestedEventArgs*>(
          wv2::IID_WebResourceRequestedHandler,
          [this](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs* a) { return on_resource(a); })
          .get(),
      &token);

  // Before anything paints: see-through windows show only what their page draws, the
  // others their page's own colour in place of the web view's white.
  ComPtr<wv2::ICoreWebView2Controller2> controller2;
  // A runtime without this interface keeps its default background; the window works all the same.
  if (SUCCEEDED(controller_->QueryInterface(wv2::IID_Controller2, reinterpret_cast<void**>(controller2.put()))) &&
      controller2) {
    const uint32_t rgb = config_.background;
    // The first field is the opacity, and each BYTE cast keeps the low eight bits: 0x1E2A3B
    // becomes 255, 0x1E, 0x2A, 0x3B. A transparent window gets opacity 0.
    wv2::Color color = config_.transparent
                           ? wv2::Color{0, 0, 0, 0}
                           : wv2::Color{255, BYTE(rgb >> 16), BYTE(rgb >> 8), BYTE(rgb)};
    controller2->put_DefaultBackgroundColor(color);
  }

  // Any WM_SIZE before this moment found no controller and did nothing, so the web view is given
  // its size now.
  fit_web_view();
  controller_->put_IsVisible(TRUE);

  // The page loads once the bridge is in place for every document it creates.
  std::wstring script = to_wide(page_script_);
  web_view_->AddScriptToExecuteOnDocumentCreated(
      script.c_str(),
      make_callback<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
          wv2::IID_AddScriptCompleted,
          [this, url](HRESULT, LPCWSTR) {
            // The web view may have been closed while the script was being added.
            if (web_view_) {
              std::wstring u = to_wide(url);
              web_view_->Navigate(u.c_str());
              // The list is emptied as it is taken, so each waiting script is sent once, in the
              // order it came.
              for (const auto& s : std::exchange(waiting_scripts_, {})) eval(s);
            }
            return S_OK;
          })
          .get());
  return S_OK;
}

HRESULT Win32Window::on_web_message(wv2::ICoreWebView2* sender, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
  // Only this window's own web view speaks for this window.
  if (!web_view_ || sender != web_view_.get()) return S_OK;
  wchar_t* raw = nullptr;
  // This fails for a message that was not posted as a string; such messages are dropped.
  if (FAILED(args->TryGetWebMessageAsString(&raw))) return S_OK;
  std::string text = take_task_string(raw);
  // The address of the document that posted it, as the runtime tells it.
  raw = nullptr;
  std::string source = SUCCEEDED(args->get_Source(&raw)) ? take_task_string(raw) : "";
  // The source goes along with the text, and is empty when the runtime could not give it.
  backend_.events().page_message(label_, source, text);
  return S_OK;
}

// Runs before the document changes. An address outside the page origin, about:blank aside, is
// cancelled, and page_loading is reported only for navigations that go ahead.
HRESULT Win32Window::on_navigation(wv2::ICoreWebView2NavigationStartingEventArgs* args) {
  wchar_t* raw = nullptr;
  std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? take_task_string(raw) : "";
  if (!is_page_origin(uri) && uri != "about:blank") {
    args->put_Cancel(TRUE);
    return S_OK;
  }
  backend_.events().page_loading(label_);
  return S_OK;
}

// Answers the page's request inside the event, so the runtime has the response when this returns.
// When the request cannot be read, no response is set and the runtime handles it in its usual way.
HRESULT Win32Window::on_resource(wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<wv2::ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  wchar_t* raw = nullptr;
  std::string uri = SUCCEEDED(request->get_Uri(&raw)) ? take_task_string(raw) : "";
  raw = nullptr;
  // A method that cannot be read counts as GET, and a missing Range header leaves `range` empty.
  std::string method = SUCCEEDED(request->get_Method(&raw)) ? take_task_string(raw) : "GET";
  std::string range;
  ComPtr<wv2::ICoreWebView2HttpRequestHeaders> headers;
  if (SUCCEEDED(request->get_Headers(headers.put())) && headers) {
    BOOL has = FALSE;
    if (SUCCEEDED(headers->Contains(L"Range", &has)) && has) {
      raw = nullptr;
      if (SUCCEEDED(headers->GetHeader(L"Range", &raw))) range = take_task_string(raw);
    }
  }
  ResourceAnswer answer = answer_resource(backend_.context(), backend_.file_server(), uri, method, range);
  // The stream takes its own copy of the bytes, so `answer` may go out of scope while the runtime
  // is still reading.
  ComPtr<IStream> body(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()), UINT(answer.body.size())));
  std::wstring reason = to_wide(answer.reason), head = to_wide(answer.headers);
  ComPtr<wv2::ICoreWebView2WebResourceResponse> response;
  HRESULT hr = backend_.environment()->CreateWebResourceResponse(body.get(), answer.status, reason.c_str(), head.c_str(),
                                                                 response.put());
  if (SUCCEEDED(hr) && response) args->put_Response(response.get());
  return S_OK;
}

void Win32Window::eval(const std::string& script) {
  if (!web_view_) {
    // Kept until on_controller has set the page up. After close_web_view scripts also end up here
    // and are not run.
    waiting_scripts_.push_back(script);
    return;
  }
  std::wstring s = to_wide(script);
  // The null handler means that the script's result is not waited for or reported.
  web_view_->ExecuteScript(s.c_str(), nullptr);
}

void Win32Window::close_web_view() {
  // Cleared first, so that a page message arriving during Close is ignored by on_web_message. Safe
  // to repeat: WM_DESTROY, run_loop and the destructor may each call this for the same window.
  web_view_.reset();
  if (controller_) controller_->Close();
  controller_.reset();
}

void Win32Window::fit_web_view() {
  if (!controller_ || !hwnd_) return;
  RECT r{};
  GetClientRect(hwnd_, &r);
  controller_->put_Bounds(r);
}

WindowStyle Win32Window::current_style() const {
  // Read from the live window, not from config_, because set_ignore_cursor_events changes the
  // extended style later.
  return {DWORD(GetWindowLongPtrW(hwnd_, GWL_STYLE)), DWORD(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE))};
}

// Finds the window size that leaves the given page area, in physical pixels; a side below 1 is
// raised to 1. The adjusted rectangle starts at negative coordinates: from 0, 0, 800, 600 it could
// become -8, -31, 808, 608, which is 816 x 639. A bare popup keeps the size it was given.
SIZE Win32Window::outer_for_inner(int width, int height) const {
  RECT r{0, 0, std::max(1, width), std::max(1, height)};
  WindowStyle s = current_style();
  AdjustWindowRectExForDpi(&r, s.style, FALSE, s.ex_style, GetDpiForWindow(hwnd_));
  return {r.right - r.left, r.bottom - r.top};
}

LRESULT CALLBACK Win32Window::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // True before `create` has set the pointer and again after WM_DESTROY, as for the WM_NCDESTROY
  // that follows it.
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  return core::guarded("host::win32::window", [&] { return self->on_message(msg, wp, lp); });
}

LRESULT Win32Window::on_message(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CLOSE: {
      WindowEvent ev;
      ev.kind = WindowEvent::Kind::CloseRequested;
      backend_.events().window_event(label_, ev);
      // Read after the call because a listener may have set it. DestroyWindow sends WM_DESTROY
      // through this same function before it returns.
      if (!ev.prevent_close) DestroyWindow(hwnd_);
      return 0;
    }
    case WM_DESTROY: {
      // The web view closes while its parent still exists. The pointer and hwnd_ are cleared
      // before the back end is told, so a listener that calls this window gets an error and not a
      // dead handle.
      close_web_view();
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      backend_.window_destroyed(label_);  // frees this object later
      return 0;
    }
    case WM_SIZE:
      fit_web_view();
      return 0;
    case WM_MOVE: {
      // The web view places its own popups, such as drop-down lists, by the screen position and
      // cannot see that its parent moved.
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      WindowEvent ev;
      ev.kind = WindowEvent::Kind::Moved;
      std::tie(ev.x, ev.y) = outer_position();
      backend_.events().window_event(label_, ev);
      return 0;
    }
    case WM_ACTIVATE: {
      WindowEvent ev;
      ev.kind = WindowEvent::Kind::Focused;
      ev.focused = LOWORD(wp) != WA_INACTIVE;
      backend_.events().window_event(label_, ev);
      // The keyboard focus lands on the frame; the page receives keys only when it is passed on.
      if (ev.focused && controller_) controller_->MoveFocus(0);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      if (!hwnd_ || (!config_.min_width && !config_.min_height)) break;
      double f = scale_factor();
      // A limit that is not set counts as 1: a min_width of 400 alone at 125 % gives a page area
      // of 500 x 1, plus the frame.
      SIZE min = outer_for_inner(int(std::lround(config_.min_width.value_or(1) * f)),
                                 int(std::lround(config_.min_height.value_or(1) * f)));
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      info->ptMinTrackSize.x = min.cx;
      info->ptMinTrackSize.y = min.cy;
      return 0;
    }
    case WM_DPICHANGED: {
      // The system's suggestion keeps the window's logical size on the new monitor.
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      // The new size brings a WM_SIZE, which refits the web view.
      SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the web view paints everything
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

core::Result<void> Win32Window::show() {
  if (!hwnd_) return gone();
  // Windows that do not take the focus (the overlays) appear without taking it.
  ShowWindow(hwnd_, config_.focus && config_.focusable ? SW_SHOW : SW_SHOWNA);
  return {};
}

core::Result<void> Win32Window::hide() {
  if (!hwnd_) return gone();
  ShowWindow(hwnd_, SW_HIDE);
  return {};
}

core::Result<void> Win32Window::unminimize() {
  if (!hwnd_) return gone();
  // Only for a minimized window, since SW_RESTORE would also undo a maximized one.
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  return {};
}

core::Result<void> Win32Window::set_focus() {
  if (!hwnd_) return gone();
  if (!config_.focusable) return core::Err("the window " + label_ + " cannot take the focus");
  SetForegroundWindow(hwnd_);
  SetFocus(hwnd_);
  // The window itself has the focus now; this hands it to the page.
  if (controller_) controller_->MoveFocus(0);
  return {};
}

bool Win32Window::is_visible() const { return hwnd_ && IsWindowVisible(hwnd_); }

// The window uses these icons without owning them, so the members must keep them alive. The old
// ones are replaced only after the window has been given the new ones.
core::Result<void> Win32Window::set_icon(const core::Image& icon) {
  if (!hwnd_) return gone();
  OwnedIcon big = icon_from_image(icon);
  if (!big) return core::Err("bad icon");
  OwnedIcon small = icon_from_image(icon);
  SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.get()));
  SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.get()));
  big_icon_ = std::move(big);
  small_icon_ = std::move(small);
  return {};
}

double Win32Window::scale_factor() const { return hwnd_ ? dpi_scale(GetDpiForWindow(hwnd_)) : 1.0; }

core::Result<void> Win32Window::set_position(double x, double y, bool physical) {
  if (!hwnd_) return gone();
  // Physical values are pixels already. Logical ones are scaled: 100, 50 at 150 % is 150, 75.
  // Negative places are valid, as on a monitor left of the primary one.
  double f = physical ? 1.0 : scale_factor();
  SetWindowPos(hwnd_, nullptr, int(std::lround(x * f)), int(std::lround(y * f)), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return {};
}

core::Result<void> Win32Window::set_size(double width, double height, bool physical) {
  if (!hwnd_) return gone();
  double f = physical ? 1.0 : scale_factor();
  // The size is that of the page area, as in `create`; outer_size reports the whole window, so the
  // two differ by the frame.
  SIZE outer = outer_for_inner(int(std::lround(width * f)), int(std::lround(height * f)));
  SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return {};
}

std::pair<int, int> Win32Window::outer_size() const {
  RECT r{};
  if (!hwnd_ || !GetWindowRect(hwnd_, &r)) return {0, 0};
  return {r.right - r.left, r.bottom - r.top};
}

std::pair<int, int> Win32Window::outer_position() const {
  RECT r{};
  if (!hwnd_ || !GetWindowRect(hwnd_, &r)) return {0, 0};
  return {r.left, r.top};
}

core::Result<void> Win32Window::set_ignore_cursor_events(bool ignore) {
  if (!hwnd_) return gone();
  LONG_PTR ex = GetWindowLongPtrW(hwnd_, GWL_EXSTYLE);
  // A layered, transparent window lets the mouse through to whatever lies below.
  if (ignore) {
    SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, ex | WS_EX_LAYERED | WS_EX_TRANSPARENT);
    // A layered window is not drawn until its attributes are set; alpha 255 keeps it fully opaque.
    SetLayeredWindowAttributes(hwnd_, 0, 255, LWA_ALPHA);
  } else {
    SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, ex & ~LONG_PTR(WS_EX_TRANSPARENT | WS_EX_LAYERED));
  }
  return {};
}

core::Result<void> Win32Window::set_always_on_top(bool on_top) {
  if (!hwnd_) return gone();
  // SWP_NOZORDER is left out here, unlike in the other calls, because the place in the order is
  // what changes.
  SetWindowPos(hwnd_, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return {};
}

core::Result<void> Win32Window::start_dragging() {
  if (!hwnd_) return gone();
  // The high bit tells that the button is down at this moment. If it had been released already,
  // the move loop would start with no button-up to end it.
  if (!(GetAsyncKeyState(VK_LBUTTON) & 0x8000)) return core::Err("no mouse button is down");
  // The system's own move loop, as if the title bar had been grabbed.
  ReleaseCapture();
  // Posted rather than sent, so the caller gets its answer before the move loop begins. The
  // capture is released first because that loop needs the mouse for itself.
  PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  return {};
}

std::optional<uint64_t> Win32Window::native_handle() const {
  if (!hwnd_) return std::nullopt;
  // Widened to 64 bits so that the value has the same type in 32-bit and 64-bit builds.
  return uint64_t(reinterpret_cast<uintptr_t>(hwnd_));
}

}  // namespace host::win32
