// One configured window with its web view. The window exists at once; its web view
// arrives later through the runtime's callback, and scripts meant for the page wait
// until then. UI thread only.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "core/win32/com.h"
#include "host/context.h"
#include "host/win32/icon_gdi.h"
#include "host/win32/webview2_api.h"
#include "host/window.h"

namespace host::win32 {

class Win32Backend;

// The window class of our windows; the tests find them by it.
inline constexpr const wchar_t* kWindowClass = L"OndaraRecWindow";

struct WindowStyle {
  DWORD style = 0;
  DWORD ex_style = 0;
};
// The Win32 styles that carry a record's flags.
WindowStyle style_for(const JanelaConfig& config);

class Win32Window final : public Window {
 public:
  Win32Window(Win32Backend& backend, const JanelaConfig& config, std::string page_script);
  ~Win32Window() override;

  // Creates the native window, placed and sized by the record, hidden.
  core::Result<void> create(const std::wstring& title);
  // Asks the runtime for the web view; it loads `url` once ready.
  core::Result<void> attach_web_view(const std::string& url);
  void eval(const std::string& script);
  HWND hwnd() const { return hwnd_; }

  const std::string& label() const override { return label_; }
  core::Result<void> show() override;
  core::Result<void> hide() override;
  core::Result<void> unminimize() override;
  core::Result<void> set_focus() override;
  bool is_visible() const override;
  core::Result<void> set_icon(const core::Image& icon) override;
  core::Result<void> set_position(double x, double y, bool physical) override;
  core::Result<void> set_size(double width, double height, bool physical) override;
  std::pair<int, int> outer_size() const override;
  std::pair<int, int> outer_position() const override;
  double scale_factor() const override;
  core::Result<void> set_ignore_cursor_events(bool ignore) override;
  core::Result<void> set_always_on_top(bool on_top) override;
  core::Result<void> start_dragging() override;
  std::optional<uint64_t> native_handle() const override;

  // Closes the web view before the process ends.
  void close_web_view();

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp);
  HRESULT on_controller(HRESULT hr, wv2::ICoreWebView2Controller* controller, const std::string& url);
  HRESULT on_web_message(wv2::ICoreWebView2* sender, wv2::ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_navigation(wv2::ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_resource(wv2::ICoreWebView2WebResourceRequestedEventArgs* args);
  void fit_web_view();
  // Outer size of an inner (client) size, in physical pixels at the window's DPI.
  SIZE outer_for_inner(int width, int height) const;
  WindowStyle current_style() const;

  Win32Backend& backend_;
  JanelaConfig config_;
  std::string label_;
  std::string page_script_;
  HWND hwnd_ = nullptr;
  OwnedIcon big_icon_, small_icon_;
  core::win32::ComPtr<wv2::ICoreWebView2Controller> controller_;
  core::win32::ComPtr<wv2::ICoreWebView2> web_view_;
  std::vector<std::string> waiting_scripts_;  // for the page, before the web view exists
};

}  // namespace host::win32
