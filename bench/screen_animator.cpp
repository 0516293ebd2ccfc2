/*
 * Keeps an X screen changing: a thread with its own display connection redraws an
 * override-redirect window until stop() clears the shared flag and joins it.
 */
#include "screen_animator.h"

#include <X11/Xlib.h>

#include <chrono>

namespace bench {

void ScreenAnimator::start() {
  run_ = true;
  // Assigning over a thread that is still joinable ends the program, so a second start() needs a
  // stop() first.
  t_ = std::thread([this] {
    Display* d = XOpenDisplay(display_.c_str());
    if (!d) return;
    const int screen = DefaultScreen(d);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    Window w = XCreateWindow(d, RootWindow(d, screen), 0, 0, w_, h_, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect, &a);
    XMapRaised(d, w);
    GC gc = XCreateGC(d, w, 0, nullptr);
    for (unsigned long k = 0; run_; ++k) {
      // Kept to 24 bits: frame 26 gives 0x104824E, cut to 0x04824E.
      const unsigned long colour = (k * 0x0A0503ul) & 0xFFFFFFul;
      XSetForeground(d, gc, colour);
      XFillRectangle(d, w, gc, 0, 0, w_, h_);
      XSetForeground(d, gc, 0xFFFFFFul ^ colour);
      XFillRectangle(d, w, gc, int((k * 17) % w_), 0, 120, h_);
      // Waits for the server, so frames cannot pile up in the queue.
      XSync(d, False);
      std::this_thread::sleep_for(std::chrono::microseconds(8333));
    }
    XFreeGC(d, gc);
    XDestroyWindow(d, w);
    XCloseDisplay(d);
  });
}

void ScreenAnimator::stop() {
  run_ = false;
  if (t_.joinable()) t_.join();
}

}  // namespace bench
