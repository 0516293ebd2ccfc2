// A scripted back end for the portable host: windows that remember their state,
// scripts evaluated into a log, posted work run when the test says so.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/backend.h"

namespace hosttest {

// Stands in for the platform layer so that host code runs without a display. Window setters store
// into public fields, and the back end records what it is asked to do in public containers that a
// test reads directly. Control goes back to the host through the events pointer saved by start(),
// so events may be raised only after that call. Work given to post() waits in a queue until
// run_posted() drains it, which lets a test look at the state before and after. A test picks a
// failure by setting start_result or fail_window before the host starts.
class FakeWindow : public host::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  core::Result<void> show() override { return set(visible, true); }
  core::Result<void> hide() override { return set(visible, false); }
  core::Result<void> unminimize() override { return set(minimized, false); }
  core::Result<void> set_focus() override { return set(focused, true); }
  bool is_visible() const override { return visible; }
  core::Result<void> set_icon(const core::Image& i) override {
    icon_size = i.width;
    return {};
  }
  core::Result<void> set_position(double x, double y, bool) override {
    pos = {int(x), int(y)};
    return {};
  }
  core::Result<void> set_size(double w, double h, bool) override {
    size = {int(w), int(h)};
    return {};
  }
  std::pair<int, int> outer_size() const override { return size; }
  std::pair<int, int> outer_position() const override { return pos; }
  double scale_factor() const override { return 1.0; }
  core::Result<void> set_ignore_cursor_events(bool v) override { return set(ignore_cursor, v); }
  core::Result<void> set_always_on_top(bool v) override { return set(on_top, v); }
  core::Result<void> start_dragging() override { return core::Err("no mouse button is down"); }
  std::optional<uint64_t> native_handle() const override { return 0x1234; }

  bool visible = false, minimized = true, focused = false, ignore_cursor = false, on_top = false;
  uint32_t icon_size = 0;
  std::pair<int, int> pos{0, 0}, size{400, 300};
  std::vector<std::string> calls;  // show/hide/... in order

 private:
  // Writes through the reference and returns a default-constructed Result, which counts as
  // success, so the flag setters cannot fail.
  core::Result<void> set(bool& field, bool v) {
    field = v;
    return {};
  }
  std::string label_;
};

class FakeBackend : public host::Backend {
 public:
  // The queue has no lock: a test that causes posts from another thread must join that thread
  // before draining.
  void post(std::function<void()> fn) override { posted.push_back(std::move(fn)); }
  void quit(int code) override { quit_code = code; }
  core::Result<void> start(const host::AppContext&, host::BackendEvents& e) override {
    // Saved even when start_result is an error. The pointer is not owned and is good only as long
    // as the host's event sink lives.
    events = &e;
    return start_result;
  }
  core::Result<void> create_window(const host::JanelaConfig& c, const std::string& script) override {
    // Checked before anything is recorded, so a refused window leaves no entry in created, scripts
    // or windows.
    if (c.label == fail_window) return core::Err("no web view for " + c.label);
    created.push_back(c.label);
    scripts[c.label] = script;
    // For a repeated label emplace keeps the window already there, while scripts takes the newer
    // text and created gets a second entry.
    windows.emplace(c.label, FakeWindow(c.label));
    return {};
  }
  host::Window* window(std::string_view label) override {
    auto it = windows.find(std::string(label));
    // Map nodes do not move, so this pointer stays good while further windows are created.
    return it == windows.end() ? nullptr : &it->second;
  }
  void eval(const std::string& label, const std::string& script) override { evals.emplace_back(label, script); }
  core::Result<void> create_tray(const host::TrayConfig& c) override {
    trays.push_back(c.id);
    return {};
  }
  host::Tray* tray(std::string_view) override { return nullptr; }
  void open_dialog(const std::string&, const host::DialogOptions& o, std::function<void(core::json::Json)> done) override {
    dialog_title = o.title;
    // Answers before open_dialog() returns, so callers meet the callback synchronously.
    done(core::json::Json("/escolhido"));
  }
  core::Result<void> grab_shortcut(const host::Accelerator& a) override {
    grabbed.push_back(a.canonical());
    return {};
  }
  void ungrab_shortcut(const host::Accelerator& a) override { ungrabbed.push_back(a.canonical()); }
  core::Result<void> open_url(const std::string& url) override {
    opened.push_back(url);
    return {};
  }
  std::string local_file_base() const override { return "http://127.0.0.1:9/t/"; }
  host::App::IconSizes icon_sizes() const override { return {20, 64}; }
  int run_loop() override { return quit_code; }

  // Runs everything posted so far (and what that posts).
  void run_posted() {
    while (!posted.empty()) {
      // Moved out and popped before the call, because fn may post again and change the deque; the
      // loop then reaches the new entry too.
      auto fn = std::move(posted.front());
      posted.pop_front();
      fn();
    }
  }

  host::BackendEvents* events = nullptr;
  core::Result<void> start_result;
  std::string fail_window;
  std::vector<std::string> created, trays, grabbed, ungrabbed, opened;
  std::map<std::string, std::string> scripts;
  std::map<std::string, FakeWindow> windows;
  std::vector<std::pair<std::string, std::string>> evals;
  std::deque<std::function<void()>> posted;
  std::string dialog_title;
  // Stays -1 until quit() is called; run_loop() returns it at once without looping.
  int quit_code = -1;
};

}  // namespace hosttest
