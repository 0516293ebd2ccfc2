/*
 * Plays a scripted desktop, display adapters and screen from memory, so window code can be tested
 * without real ones. Tests describe windows and queue changes against the core clock. No timer
 * applies those changes: they happen when a later lookup or listing finds them due, so a test
 * moves time on and then asks. Icon, print, restore, foreground and top requests, and screen
 * grabs, are also written down as text in the order they arrive.
 */
#include "fake_desktop.h"

#include <algorithm>
#include <stdexcept>

namespace testsupport {

using janelas::IconAttempt;
using janelas::IconPasses;
using janelas::IconSource;

// Builds the same icon as drawn over black and over white, 1024 pixels of 4 bytes, so that the
// difference between the passes gives the alpha back. With a channel of 200 and alpha 128, black
// gets 200*128/255 = 100 and white 100+255-128 = 227; 255-(227-100) is 128 again. The shown value
// never exceeds alpha, so the white sum fits a byte. The fourth byte stays 0 in both.
janelas::IconPasses solid_icon(uint8_t b, uint8_t g, uint8_t r, uint8_t alpha) {
  IconPasses p;
  p.black.assign(4096, 0);
  p.white.assign(4096, 0);
  const uint8_t colour[3] = {b, g, r};
  for (size_t i = 0; i < 1024; ++i) {
    for (int c = 0; c < 3; ++c) {
      const unsigned shown = colour[c] * unsigned(alpha) / 255;
      p.black[i * 4 + size_t(c)] = uint8_t(shown);
      p.white[i * 4 + size_t(c)] = uint8_t(shown + 255 - alpha);
    }
  }
  return p;
}

// A handle added twice is not refused: window() then finds the first entry, and get() the first
// that still exists.
FakeWindow& FakeDesktop::add(uint64_t hwnd) {
  windows_.push_back(FakeWindow{});
  windows_.back().hwnd = hwnd;
  return windows_.back();
}

// Unlike get(), this finds windows marked as gone and runs no due changes, so a script can edit
// any window it added; an unknown handle throws.
FakeWindow& FakeDesktop::window(uint64_t hwnd) {
  for (auto& w : windows_) {
    if (w.hwnd == hwnd) return w;
  }
  throw std::logic_error("no fake window " + std::to_string(hwnd));
}

// The due time is fixed from the clock now, but even a zero delay waits for the next run_due().
void FakeDesktop::at(core::Millis after, std::function<void(FakeDesktop&)> change) {
  due_.emplace_back(core::clock().now() + after, std::move(change));
}

// Due changes run in the order they were queued, not by due time: if 50 ms and then 20 ms were
// queued and the clock jumps 100, the 50 ms one runs first.
void FakeDesktop::run_due() {
  const core::Instant now = core::clock().now();
  for (size_t i = 0; i < due_.size();) {
    if (due_[i].first <= now) {
      // Taken out of the queue before it runs, because a change may call at() or look up a window,
      // which enters run_due() again; left in place it would run twice. The index stays put since
      // the next entry slides into it.
      auto change = std::move(due_[i].second);
      due_.erase(due_.begin() + long(i));
      change(*this);
    } else {
      ++i;
    }
  }
}

FakeWindow& FakeDesktop::get(uint64_t w) {
  run_due();
  for (auto& win : windows_) {
    if (win.hwnd == w && win.exists) return win;
  }
  gone_ = FakeWindow{};
  gone_.exists = false;
  gone_.visible = false;
  gone_.area.reset();
  return gone_;
}

namespace {
// Keeps the desktop's count of open scopes raised for as long as it lives; client_area() refuses
// to measure at zero. It holds a reference, so the desktop must outlive it.
class CountedScope : public janelas::ThreadDpiScope {
 public:
  explicit CountedScope(int& open) : open_(open) { ++open_; }
  ~CountedScope() override { --open_; }

 private:
  int& open_;
};
}  // namespace

std::unique_ptr<janelas::ThreadDpiScope> FakeDesktop::physical_pixels() {
  return std::make_unique<CountedScope>(dpi_scopes_open);
}

std::vector<uint64_t> FakeDesktop::top_level_windows() {
  run_due();
  std::vector<uint64_t> out;
  for (const auto& w : windows_) {
    if (w.exists) out.push_back(w.hwnd);
  }
  return out;
}

bool FakeDesktop::exists(uint64_t w) { return get(w).exists; }

// Child handles are searched first, and without checking that their parent still exists; only
// other handles go through get() and trigger due changes.
std::string FakeDesktop::class_name(uint64_t w) {
  for (const auto& win : windows_) {
    for (const auto& [cls, handle] : win.descendants) {
      if (handle == w) return cls;
    }
  }
  return get(w).cls;
}

std::optional<uint64_t> FakeDesktop::descendant_of_class(uint64_t w, const std::string& cls) {
  for (const auto& [c, handle] : get(w).descendants) {
    if (c == cls) return handle;
  }
  return std::nullopt;
}

std::optional<std::string> FakeDesktop::process_image_path(uint32_t pid) {
  auto it = paths.find(pid);
  if (it == paths.end()) return std::nullopt;
  return it->second;
}

std::optional<ClientArea> FakeDesktop::client_area(uint64_t w) {
  // Measurements are taken in physical pixels or not at all.
  if (dpi_scopes_open == 0) throw std::logic_error("measured outside a DPI scope");
  return get(w).area;
}

std::optional<ScreenRect> FakeDesktop::window_rect(uint64_t w) {
  const FakeWindow& win = get(w);
  if (win.rect) return win.rect;
  if (!win.area) return std::nullopt;
  // Turns position and size into edges: 300x200 at 10,20 becomes 10,20,310,220.
  return ScreenRect{win.area->x, win.area->y, win.area->x + win.area->w, win.area->y + win.area->h};
}

std::optional<ScreenRect> FakeDesktop::nearest_monitor_rect(uint64_t w) {
  const FakeWindow& win = get(w);
  return win.monitor ? win.monitor : std::optional<ScreenRect>(desktop_monitor);
}

IconAttempt FakeDesktop::icon(uint64_t w, IconSource source, const std::string& path) {
  const bool file = source == IconSource::ExecutableFile;
  // Recorded before the lookup, so attempts that yield nothing are listed too.
  calls.push_back("icon " + std::to_string(w) + " " + std::to_string(int(source)) + (file ? " " + path : ""));
  const FakeWindow& win = get(w);
  auto it = win.icons.find(source);
  return it == win.icons.end() ? IconAttempt{} : it->second;
}

// The client size is only recorded; the buffer follows the target size, in blue, green, red order
// with the fourth byte 0.
std::optional<std::vector<uint8_t>> FakeDesktop::print_client(uint64_t w, uint32_t cw, uint32_t ch, uint32_t tw,
                                                              uint32_t th) {
  calls.push_back("print " + std::to_string(w) + " " + std::to_string(cw) + "x" + std::to_string(ch) + "->" +
                  std::to_string(tw) + "x" + std::to_string(th));
  const FakeWindow& win = get(w);
  if (!win.draws) return std::nullopt;
  std::vector<uint8_t> px(size_t(tw) * th * 4, 0);
  for (size_t i = 0; i < size_t(tw) * th; ++i) {
    px[i * 4 + 0] = win.blue;
    px[i * 4 + 1] = win.green;
    px[i * 4 + 2] = win.red;
  }
  return px;
}

void FakeDesktop::restore(uint64_t w) {
  calls.push_back("restore " + std::to_string(w));
  FakeWindow& win = get(w);
  // A window that is not restorable stays minimized, though the request is still recorded.
  if (win.restorable) win.minimized = false;
}

void FakeDesktop::set_foreground(uint64_t w) { calls.push_back("foreground " + std::to_string(w)); }
void FakeDesktop::bring_to_top(uint64_t w) { calls.push_back("top " + std::to_string(w)); }

namespace {
class FakeAdapter : public janelas::DisplayAdapter {
 public:
  explicit FakeAdapter(const FakeAdapterScript& s) : s_(s) {}
  std::optional<uint32_t> vendor_id() override { return s_.vendor; }
  janelas::OutputSlot output(uint32_t index) override {
    janelas::OutputSlot slot;
    if (index >= s_.outputs.size()) return slot;
    slot.exists = true;
    slot.desc = s_.outputs[index];
    return slot;
  }

 private:
  // Refers to the script instead of copying it, so the script must stay in place while the adapter
  // is used.
  const FakeAdapterScript& s_;
};
}  // namespace

std::unique_ptr<janelas::DisplayAdapter> FakeAdapters::adapter(uint32_t index) {
  // Null past the last index marks the end for a caller that counts upwards.
  if (index >= adapters.size()) return nullptr;
  return std::make_unique<FakeAdapter>(adapters[index]);
}

std::optional<uint32_t> FakeAdapters::current_refresh_hz(const std::string& device) {
  auto it = refresh.find(device);
  // A device that is not listed and one listed without a rate give the same empty answer.
  return it == refresh.end() ? std::nullopt : it->second;
}

core::Result<std::vector<uint8_t>> FakeScreen::grab_scaled(int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t tw,
                                                           uint32_t th) {
  grabs.push_back(std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h) +
                  " -> " + std::to_string(tw) + "x" + std::to_string(th));
  if (fail) return core::Err(*fail);
  std::vector<uint8_t> px(size_t(tw) * th * 4, 0x80);
  // Drops one pixel, so a 2x2 grab returns 12 bytes instead of 16 while still reporting success.
  if (short_buffer) px.resize(px.size() - 4);
  return px;
}

}  // namespace testsupport
