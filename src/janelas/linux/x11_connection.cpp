/*
 * Opens Xlib connections and wraps the requests the window code makes on them: atoms, properties,
 * pixel reads and scaling. A process-wide error handler counts errors per connection, and an
 * ErrorTrap compares that count before and after a request to tell whether it failed. Readers
 * therefore create the trap first, send the request, give the reply an owner, and call ok() before
 * using any result. The counters are shared by all connections under one mutex, and open_display()
 * must have run before a trap is made.
 */
#include "janelas/linux/x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <mutex>
#include <unordered_map>

#include "core/image.h"
#include "core/text.h"

namespace janelas::x11 {

namespace {

// Xlib has one error handler for the whole process; the desktop framework has its own
// connection and handler. Ours takes the errors of our connections and hands every
// other one to the handler that was there before it.
std::mutex g_mu;  // guards g_errors and g_previous
std::unordered_map<Display*, unsigned long>* g_errors = nullptr;  // errors seen per connection
XErrorHandler g_previous = nullptr;

// Presence in g_errors is what marks a connection as ours.
int on_x_error(Display* d, XErrorEvent* e) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard<std::mutex> l(g_mu);
    auto it = g_errors->find(d);
    if (it != g_errors->end()) {
      ++it->second;
      return 0;
    }
    previous = g_previous;
  }
  // Called after the lock is released, so a foreign handler does not run while g_mu is held.
  return previous ? previous(d, e) : 0;
}

unsigned long error_count(Display* d) {
  std::lock_guard<std::mutex> l(g_mu);
  return (*g_errors)[d];
}

}  // namespace

void DisplayCloser::operator()(Display* d) const {
  if (!d) return;
  // Closing comes before the erase because it still flushes and syncs; errors arriving then must
  // find the connection in the map, or they would go to the previous handler.
  XCloseDisplay(d);
  std::lock_guard<std::mutex> l(g_mu);
  g_errors->erase(d);
}

DisplayPtr open_display() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Held across the installation so that a handler call on another thread waits until g_previous
    // is set.
    std::lock_guard<std::mutex> l(g_mu);
    g_errors = new std::unordered_map<Display*, unsigned long>();  // lives to the end
    g_previous = XSetErrorHandler(&on_x_error);
  });
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  std::lock_guard<std::mutex> l(g_mu);
  (*g_errors)[d] = 0;
  return DisplayPtr(d);
}

ErrorTrap::ErrorTrap(Display* d) : d_(d), start_(error_count(d)) {}

bool ErrorTrap::ok() {
  // Errors arrive asynchronously; without this round trip the count could be read before the
  // server has answered. An error inside a nested trap on the same connection also fails the outer
  // one.
  XSync(d_, False);
  return error_count(d_) == start_;
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

std::optional<std::vector<unsigned long>> cardinals(Display* d, Window w, Atom property, Atom type,
                                                    long max_items) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  ErrorTrap trap(d);
  const int rc = XGetWindowProperty(d, w, property, 0, max_items, False, type, &actual, &format, &count, &after, &raw);
  XPtr<unsigned char> data(raw);
  // When the type differs, Xlib still reports success but returns no items, so the actual type is
  // checked as well. A property that is present but empty gives an empty vector, not none, which
  // is why callers test both.
  if (!trap.ok() || rc != Success || actual == None || format != 32) return std::nullopt;
  if (type != AnyPropertyType && actual != type) return std::nullopt;
  const auto* items = reinterpret_cast<const unsigned long*>(data.get());
  return std::vector<unsigned long>(items, items + count);
}

std::optional<std::string> text_property(Display* d, Window w, Atom property) {
  XTextProperty prop{};
  ErrorTrap trap(d);
  const Status got = XGetTextProperty(d, w, &prop, property);
  XPtr<unsigned char> value(prop.value);
  if (!trap.ok() || !got || !prop.value) return std::nullopt;
  if (prop.encoding == atom(d, "UTF8_STRING") && prop.format == 8) {
    return core::sanitize_utf8(std::string_view(reinterpret_cast<const char*>(prop.value), prop.nitems));
  }
  if (prop.encoding == XA_STRING && prop.format == 8) {
    std::string out;  // Latin-1
    for (unsigned long i = 0; i < prop.nitems; ++i) {
      const unsigned char c = prop.value[i];
      if (c < 0x80) {
        out += char(c);
      } else {
        // Latin-1 codes equal Unicode code points, so two UTF-8 bytes are enough: é, 0xE9, becomes
        // 0xC3 0xA9.
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
      }
    }
    return out;
  }
  char** list = nullptr;
  int n = 0;
  // Only a negative result is an error; a positive one counts characters that could not be
  // converted and still comes with a list. Just the first string is kept.
  if (Xutf8TextPropertyToTextList(d, &prop, &list, &n) < Success || !list) return std::nullopt;
  std::string out = n > 0 && list[0] ? list[0] : "";
  XFreeStringList(list);
  return core::sanitize_utf8(out);
}

namespace {

int mask_shift(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

// Stretches a channel of any width to 0..255: with a 5-bit mask, 31 becomes 255 and 16 becomes
// 131.
uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  const unsigned long v = (pixel & mask) >> mask_shift(mask);
  const unsigned long max = mask >> mask_shift(mask);
  return uint8_t(max ? v * 255 / max : 0);
}

}  // namespace

std::optional<std::vector<uint8_t>> read_bgrx(Display* d, Drawable src, int x, int y, unsigned w, unsigned h) {
  ErrorTrap trap(d);
  ImagePtr img(XGetImage(d, src, x, y, w, h, AllPlanes, ZPixmap));
  if (!trap.ok() || !img) return std::nullopt;
  std::vector<uint8_t> out(size_t(w) * h * 4, 0);
  // In this layout the bytes in memory already run blue, green, red, unused, so rows can be copied
  // whole; other visuals go through XGetPixel and the masks.
  const bool direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xFF0000 &&
                      img->green_mask == 0xFF00 && img->blue_mask == 0xFF;
  for (unsigned row = 0; row < h; ++row) {
    uint8_t* dst = &out[size_t(row) * w * 4];
    if (direct) {
      // Source rows may be padded, so they are stepped by bytes_per_line and not by w * 4.
      const auto* line = reinterpret_cast<const uint8_t*>(img->data) + size_t(row) * img->bytes_per_line;
      std::copy(line, line + size_t(w) * 4, dst);
      continue;
    }
    for (unsigned col = 0; col < w; ++col) {
      const unsigned long p = XGetPixel(img.get(), int(col), int(row));
      dst[col * 4 + 0] = channel(p, img->blue_mask);
      dst[col * 4 + 1] = channel(p, img->green_mask);
      dst[col * 4 + 2] = channel(p, img->red_mask);
    }
  }
  return out;
}

std::vector<uint8_t> scale_bgrx(const std::vector<uint8_t>& src, uint32_t w, uint32_t h, uint32_t tw, uint32_t th) {
  if (w == tw && h == th) return src;
  core::Image img(w, h);
  // Blue, green and red keep their positions in the image's slots and come back the same way, so
  // no swap is needed.
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    img.rgba[i * 4 + 0] = src[i * 4 + 0];
    img.rgba[i * 4 + 1] = src[i * 4 + 1];
    img.rgba[i * 4 + 2] = src[i * 4 + 2];
    img.rgba[i * 4 + 3] = 255;
  }
  core::Image scaled = core::resize_lanczos3(img, tw, th);
  for (size_t i = 0; i < size_t(tw) * th; ++i) scaled.rgba[i * 4 + 3] = 0;
  return std::move(scaled.rgba);
}

}  // namespace janelas::x11
