// A small X client for the capture-target tests: it opens windows whose colours,
// titles, classes, process id and icons the tests know, and changes them on request.
// One command a line on standard input, one answer line on standard output:
//   open X Y W H RRGGBB CLASS TITLE...   -> the window id; the window has a 32 × 32 icon:
//                                           left half opaque red, right half half-transparent
//                                           blue (and a larger one, green)
//   patch ID X Y W H RRGGBB              -> a child of that colour (painted by the server)
//   tool ID                              -> marks it a utility window
//   minimize ID | raise ID | close ID    -> ok
//   composite                            -> keeps every top-level window's pixels off
//                                           screen while the client lives, as a
//                                           compositing manager does
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

Display* g_display = nullptr;

unsigned long pixel_of(const std::string& rgb) { return std::stoul(rgb, nullptr, 16); }

Atom atom(const char* name) { return XInternAtom(g_display, name, False); }

void set_cardinals(Window w, const char* prop, Atom type, const std::vector<long>& values) {
  XChangeProperty(g_display, w, atom(prop), type, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values.data()), int(values.size()));
}

void set_icon(Window w) {
  std::vector<long> data = {32, 32};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) data.push_back(x < 16 ? long(0xFFFF0000) : long(0x800000FF));
  }
  // A second, larger size that must not be the one chosen.
  data.push_back(48);
  data.push_back(48);
  for (int i = 0; i < 48 * 48; ++i) data.push_back(long(0xFF00FF00));
  set_cardinals(w, "_NET_WM_ICON", XA_CARDINAL, data);
}

Window open_window(int x, int y, int w, int h, const std::string& rgb, const std::string& cls,
                   const std::string& title) {
  const int s = DefaultScreen(g_display);
  XSetWindowAttributes attrs{};
  attrs.background_pixel = pixel_of(rgb);
  const Window win = XCreateWindow(g_display, RootWindow(g_display, s), x, y, unsigned(w), unsigned(h), 0,
                                   CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attrs);
  std::string instance = cls;
  for (auto& c : instance) c = char(std::tolower(static_cast<unsigned char>(c)));
  XClassHint hint{instance.data(), const_cast<char*>(cls.c_str())};
  XSetClassHint(g_display, win, &hint);
  XChangeProperty(g_display, win, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
  XStoreName(g_display, win, title.c_str());
  set_cardinals(win, "_NET_WM_PID", XA_CARDINAL, {long(getpid())});
  // Every window of one executable shows the icon made first, whichever is listed first.
  set_icon(win);
  XMapWindow(g_display, win);
  // Without a window manager the position asked for is where it stays.
  XMoveWindow(g_display, win, x, y);
  return win;
}

void minimize(Window w) {
  // What a window manager does to an iconified client: WM_STATE Iconic, hidden, unmapped.
  const Atom wm_state = atom("WM_STATE");
  set_cardinals(w, "WM_STATE", wm_state, {3, long(None)});
  set_cardinals(w, "_NET_WM_STATE", XA_ATOM, {long(atom("_NET_WM_STATE_HIDDEN"))});
  XUnmapWindow(g_display, w);
}

}  // namespace

int main() {
  g_display = XOpenDisplay(nullptr);
  if (!g_display) {
    std::cerr << "no display\n";
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::string answer = "ok";
    if (cmd == "open") {
      int x, y, w, h;
      std::string rgb, cls, title;
      in >> x >> y >> w >> h >> rgb >> cls;
      std::getline(in >> std::ws, title);
      answer = std::to_string(open_window(x, y, w, h, rgb, cls, title));
    } else if (cmd == "patch") {
      unsigned long id;
      int x, y, w, h;
      std::string rgb;
      in >> id >> x >> y >> w >> h >> rgb;
      const Window child = XCreateSimpleWindow(g_display, Window(id), x, y, unsigned(w), unsigned(h), 0, 0,
                                               pixel_of(rgb));
      XMapWindow(g_display, child);
    } else if (cmd == "tool" || cmd == "minimize" || cmd == "raise" || cmd == "close") {
      unsigned long id;
      in >> id;
      if (cmd == "tool") {
        set_cardinals(Window(id), "_NET_WM_WINDOW_TYPE", XA_ATOM, {long(atom("_NET_WM_WINDOW_TYPE_UTILITY"))});
      }
      if (cmd == "minimize") minimize(Window(id));
      if (cmd == "raise") XRaiseWindow(g_display, Window(id));
      if (cmd == "close") XDestroyWindow(g_display, Window(id));
    } else if (cmd == "composite") {
      XCompositeRedirectSubwindows(g_display, DefaultRootWindow(g_display), CompositeRedirectAutomatic);
    } else if (cmd == "quit") {
      break;
    } else {
      answer = "unknown command";
    }
    XSync(g_display, False);
    std::cout << answer << std::endl;
  }
  XCloseDisplay(g_display);
  return 0;
}
