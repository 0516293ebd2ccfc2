// A scripted desktop for the capture-target logic: windows, adapters and a screen
// whose every property a test sets, with changes that fall due on the process clock.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "janelas/display_adapters.h"
#include "janelas/screen_grab.h"
#include "janelas/window_system.h"

namespace testsupport {

using janelas::ClientArea;
using janelas::ScreenRect;

struct FakeWindow {
  uint64_t hwnd = 0;
  bool exists = true;
  bool visible = true;
  bool cloaked = false;
  bool minimized = false;
  bool hung = false;
  bool owned = false;
  janelas::ExStyle ex;
  uint32_t pid = 100;
  std::string title = "Documento";
  std::string cls = "Notepad";
  std::optional<ClientArea> area = ClientArea{10, 20, 640, 480};
  std::optional<ScreenRect> rect;     // none: the area's rectangle
  std::optional<ScreenRect> monitor;  // none: the desktop's monitor
  std::vector<std::pair<std::string, uint64_t>> descendants;  // class, handle
  std::map<janelas::IconSource, janelas::IconAttempt> icons;
  bool restorable = true;  // restore() takes it out of the minimised state
  bool draws = true;       // print_client() succeeds
  uint8_t blue = 0, green = 0, red = 0;
};

// Solid 32 × 32 renderings of an icon: colour `bgr` at opacity `alpha`.
janelas::IconPasses solid_icon(uint8_t b, uint8_t g, uint8_t r, uint8_t alpha);

class FakeDesktop : public janelas::WindowSystem {
 public:
  FakeWindow& add(uint64_t hwnd);  // appended behind the others
  FakeWindow& window(uint64_t hwnd);
  // Runs `change` once the process clock has moved `after` past now.
  void at(core::Millis after, std::function<void(FakeDesktop&)> change);

  uint32_t own_pid = 1;
  std::map<uint32_t, std::string> paths;  // process id -> image path
  ScreenRect desktop_monitor{0, 0, 1920, 1080};
  std::vector<std::string> calls;  // "restore 5", "icon 5 0", "print 5 640x480->360x270", ...
  int dpi_scopes_open = 0;

  std::unique_ptr<janelas::ThreadDpiScope> physical_pixels() override;
  uint32_t own_process_id() override { return own_pid; }
  std::vector<uint64_t> top_level_windows() override;
  bool exists(uint64_t w) override;
  bool is_visible(uint64_t w) override { return get(w).visible; }
  bool is_cloaked(uint64_t w) override { return get(w).cloaked; }
  janelas::ExStyle ex_style(uint64_t w) override { return get(w).ex; }
  bool has_owner(uint64_t w) override { return get(w).owned; }
  uint32_t process_id(uint64_t w) override { return get(w).pid; }
  std::string title(uint64_t w) override { return get(w).title; }
  std::string class_name(uint64_t w) override;
  std::optional<uint64_t> descendant_of_class(uint64_t w, const std::string& cls) override;
  std::optional<std::string> process_image_path(uint32_t pid) override;
  bool is_minimized(uint64_t w) override { return get(w).minimized; }
  bool is_hung(uint64_t w) override { return get(w).hung; }
  std::optional<ClientArea> client_area(uint64_t w) override;
  std::optional<ScreenRect> window_rect(uint64_t w) override;
  std::optional<ScreenRect> nearest_monitor_rect(uint64_t w) override;
  janelas::IconAttempt icon(uint64_t w, janelas::IconSource source, const std::string& path) override;
  std::optional<std::vector<uint8_t>> print_client(uint64_t w, uint32_t cw, uint32_t ch, uint32_t tw,
                                                   uint32_t th) override;
  void restore(uint64_t w) override;
  void set_foreground(uint64_t w) override;
  void bring_to_top(uint64_t w) override;

 private:
  FakeWindow& get(uint64_t w);
  void run_due();
  std::vector<FakeWindow> windows_;
  std::vector<std::pair<core::Instant, std::function<void(FakeDesktop&)>>> due_;
  FakeWindow gone_;  // what a handle that was never added reads as
};

struct FakeAdapterScript {
  std::optional<uint32_t> vendor;
  std::vector<std::optional<janelas::OutputDesc>> outputs;  // none: description unreadable
};

class FakeAdapters : public janelas::DisplayAdapters {
 public:
  std::vector<FakeAdapterScript> adapters;
  std::map<std::string, std::optional<uint32_t>> refresh;  // device -> rate; absent: unreadable

  std::unique_ptr<janelas::DisplayAdapter> adapter(uint32_t index) override;
  std::optional<uint32_t> current_refresh_hz(const std::string& device) override;
};

class FakeScreen : public janelas::ScreenGrabber {
 public:
  std::optional<std::string> fail;  // the error every grab answers
  bool short_buffer = false;
  std::vector<std::string> grabs;  // "x,y wxh -> twxth"
  core::Result<std::vector<uint8_t>> grab_scaled(int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t tw,
                                                 uint32_t th) override;
};

}  // namespace testsupport
