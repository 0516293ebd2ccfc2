// The Linux stand-in for the cursor: the X pointer position, a window's geometry on the
// root window, and the desktop's button presses and releases as XInput2 raw events
// (what the Windows low-level mouse hook sees), on a thread of their own.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <mutex>

#include "janelas/linux/x11_connection.h"
#include "recording/cursor_source.h"
#include "core/thread.h"

namespace recording {

namespace {

using janelas::x11::DisplayPtr;

std::optional<ButtonMessage> message_of(int evtype, int button) {
  const bool down = evtype == XI_RawButtonPress;
  switch (button) {
    case 1: return down ? ButtonMessage::left_down : ButtonMessage::left_up;
    case 2: return down ? ButtonMessage::middle_down : ButtonMessage::middle_up;
    case 3: return down ? ButtonMessage::right_down : ButtonMessage::right_up;
    default: return std::nullopt;  // wheel steps and extra buttons
  }
}

// Reads raw button events of every master pointer until the server goes away.
void button_loop(DisplayPtr d, int xi_opcode, const std::function<void(ButtonMessage)>& sink) {
  XIEventMask mask{};
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  mask.deviceid = XIAllMasterDevices;
  mask.mask_len = sizeof(bits);
  mask.mask = bits;
  XISelectEvents(d.get(), DefaultRootWindow(d.get()), &mask, 1);
  XFlush(d.get());
  const int fd = ConnectionNumber(d.get());
  for (;;) {
    // Read only when the server sent something, and stop when it has gone: Xlib would
    // end the whole process on a dead connection.
    if (XPending(d.get()) == 0) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      char byte;
      if ((p.revents & (POLLHUP | POLLERR)) || ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return;
      continue;
    }
    XEvent ev;
    XNextEvent(d.get(), &ev);
    XGenericEventCookie* cookie = &ev.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != xi_opcode) continue;
    if (!XGetEventData(d.get(), cookie)) continue;
    std::optional<ButtonMessage> m;
    if (cookie->evtype == XI_RawButtonPress || cookie->evtype == XI_RawButtonRelease) {
      auto* raw = static_cast<XIRawEvent*>(cookie->data);
      m = message_of(cookie->evtype, raw->detail);
    }
    XFreeEventData(d.get(), cookie);
    if (m) sink(*m);
  }
}

class X11CursorSource : public CursorSource {
 public:
  std::optional<ScreenPoint> physical_cursor_pos() override {
    std::lock_guard<std::mutex> l(mu_);
    Display* d = display();
    if (!d) return std::nullopt;
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int buttons = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &buttons))
      return std::nullopt;  // the pointer is on another screen
    return ScreenPoint{rx, ry};
  }

  std::optional<ClientArea> client_area(uint64_t window) override {
    std::lock_guard<std::mutex> l(mu_);
    Display* d = display();
    if (!d || window == 0) return std::nullopt;
    janelas::x11::ErrorTrap trap(d);
    XWindowAttributes a{};
    Status got = XGetWindowAttributes(d, Window(window), &a);
    int x = 0, y = 0;
    Window child = 0;
    Bool moved = got && XTranslateCoordinates(d, Window(window), DefaultRootWindow(d), 0, 0, &x, &y, &child);
    if (!trap.ok() || !got || !moved) return std::nullopt;
    // An unmapped window is what a minimised one looks like here.
    if (a.map_state != IsViewable) return std::nullopt;
    return ClientArea{x, y, a.width, a.height};
  }

  void start_button_thread(std::function<void(ButtonMessage)> sink) override {
    DisplayPtr d = janelas::x11::open_display();
    if (!d) return;  // no display: no clicks, as with a hook that did not install
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(d.get(), "XInputExtension", &opcode, &event, &error)) return;
    int major = 2, minor = 0;
    if (XIQueryVersion(d.get(), &major, &minor) != Success) return;
    auto shared = std::make_shared<DisplayPtr>(std::move(d));
    // Lives as long as the process, like the Windows hook thread.
    core::Thread::start("recording::buttons", [shared, opcode, sink = std::move(sink)] {
      button_loop(std::move(*shared), opcode, sink);
    });
  }

 private:
  Display* display() {
    if (!display_) display_ = janelas::x11::open_display();
    return display_.get();
  }

  std::mutex mu_;  // guards display_: Xlib connections are not shared between threads
  DisplayPtr display_;
};

}  // namespace

std::unique_ptr<CursorSource> make_cursor_source() { return std::make_unique<X11CursorSource>(); }

}  // namespace recording
