// Our own Xlib connections: one per object, opened and closed by its owner, with X
// errors on them collected instead of ending the process. Only for code under linux/.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace janelas::x11 {

struct DisplayCloser {
  void operator()(Display* d) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The default display ($DISPLAY); null when there is none.
DisplayPtr open_display();

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

struct ImageDeleter {
  void operator()(XImage* img) const {
    if (img) XDestroyImage(img);
  }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

// Counts the X errors that requests on `d` raise between its construction and ok().
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* d);
  // Waits for the server to answer everything sent so far; true when none failed.
  bool ok();

 private:
  Display* d_;
  unsigned long start_;
};

Atom atom(Display* d, const char* name);

// Format-32 items of a property (Xlib hands them over as longs), at most `max_items`;
// none when the window lacks it or has it in another type or format.
std::optional<std::vector<unsigned long>> cardinals(Display* d, Window w, Atom property, Atom type,
                                                    long max_items = 1024);
// A text property in UTF-8 (UTF8_STRING, STRING or COMPOUND_TEXT); none when absent.
std::optional<std::string> text_property(Display* d, Window w, Atom property);

// Reads a rectangle of a drawable into rows of blue, green, red, unused; none when
// the server refuses (the area is not viewable, or is outside the drawable).
std::optional<std::vector<uint8_t>> read_bgrx(Display* d, Drawable src, int x, int y, unsigned w, unsigned h);

// Scales a w × h BGRX picture onto tw × th (Lanczos3).
std::vector<uint8_t> scale_bgrx(const std::vector<uint8_t>& src, uint32_t w, uint32_t h, uint32_t tw, uint32_t th);

}  // namespace janelas::x11
