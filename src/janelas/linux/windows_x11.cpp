// Top-level windows on X11. The handle is the client window (the one carrying WM_CLASS
// and the EWMH properties), never a window manager's frame.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string_view>

#include "core/text.h"
#include "janelas/linux/x11_window_system.h"
#include "janelas/linux/xrandr_outputs.h"

namespace janelas {

namespace {

// Values of the first item of WM_STATE, as wm_state() returns it.
constexpr long kWithdrawnState = 0;
constexpr long kIconicState = 3;

// Window types that stay off a taskbar, as a tool window does on Windows.
constexpr std::array<const char*, 12> kToolTypes = {
    "_NET_WM_WINDOW_TYPE_UTILITY",       "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_DOCK",          "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",  "_NET_WM_WINDOW_TYPE_COMBO",   "_NET_WM_WINDOW_TYPE_DND"};

}  // namespace

// Without a display root_ stays None, and methods that talk to the server must test d_ first or go
// through attributes(), which does.
X11WindowSystem::X11WindowSystem(x11::DisplayPtr d) : d_(std::move(d)) {
  if (d_) root_ = DefaultRootWindow(d_.get());
}

std::unique_ptr<ThreadDpiScope> X11WindowSystem::physical_pixels() {
  // X measures in device pixels already.
  return std::make_unique<ThreadDpiScope>();
}

uint32_t X11WindowSystem::own_process_id() { return uint32_t(getpid()); }

// None covers a missing display, a null handle and a window that is already gone. A window can
// vanish between any two requests, so the trap is set before the call and read after it.
std::optional<XWindowAttributes> X11WindowSystem::attributes(Window w) {
  if (!d_ || w == None) return std::nullopt;
  XWindowAttributes a{};
  x11::ErrorTrap trap(d_.get());
  const Status s = XGetWindowAttributes(d_.get(), w, &a);
  if (!trap.ok() || !s) return std::nullopt;
  return a;
}

std::vector<Atom> X11WindowSystem::atoms_of(Window w, const char* property) {
  std::vector<Atom> out;
  if (!d_) return out;
  if (auto items = x11::cardinals(d_.get(), w, x11::atom(d_.get(), property), XA_ATOM)) {
    out.assign(items->begin(), items->end());
  }
  return out;
}

// Needs a display: the value's atom is looked up even when the property is absent and the list is
// empty.
bool X11WindowSystem::has_atom(Window w, const char* property, const char* value) {
  const auto atoms = atoms_of(w, property);
  return std::find(atoms.begin(), atoms.end(), x11::atom(d_.get(), value)) != atoms.end();
}

// WM_STATE is both the property's name and its type, hence the atom passed twice. None means the
// window manager has not marked this window as a client. Needs a display.
std::optional<long> X11WindowSystem::wm_state(Window w) {
  const Atom state = x11::atom(d_.get(), "WM_STATE");
  auto items = x11::cardinals(d_.get(), w, state, state, 2);
  if (!items || items->empty()) return std::nullopt;
  return long((*items)[0]);
}

Window X11WindowSystem::client_of(Window top) {
  // Without WM_STATE on the top-level window, a manager's frame holds the client
  // somewhere below it.
  if (wm_state(top)) return top;
  // The search goes level by level, so the marked window closest to the top wins. If none is
  // marked, as with a popup that no manager handles, the top window stands for itself.
  std::vector<Window> pending{top};
  while (!pending.empty()) {
    Window w = pending.front();
    pending.erase(pending.begin());
    Window root_ret = None, parent = None, *raw = nullptr;
    unsigned n = 0;
    x11::ErrorTrap trap(d_.get());
    const Status s = XQueryTree(d_.get(), w, &root_ret, &parent, &raw, &n);
    x11::XPtr<Window> children(raw);
    // The window went away during the search; the rest of the queue is still worth looking at.
    if (!trap.ok() || !s) continue;
    for (unsigned i = 0; i < n; ++i) {
      if (wm_state(children.get()[i])) return children.get()[i];
      pending.push_back(children.get()[i]);
    }
  }
  return top;
}

std::vector<uint64_t> X11WindowSystem::top_level_windows() {
  std::vector<uint64_t> out;
  if (!d_) return out;
  // A manager's stacking list runs bottom to top; the list here runs front to back.
  for (const char* list : {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST"}) {
    // The limit is far above the default of 1024 because a cut would drop the end of the list,
    // which in stacking order is the topmost windows.
    auto items = x11::cardinals(d_.get(), root_, x11::atom(d_.get(), list), XA_WINDOW, 1 << 16);
    if (items && !items->empty()) {
      // Reversed, so a stacking list A, B, C with C on top comes out as C, B, A.
      out.assign(items->rbegin(), items->rend());
      return out;
    }
  }
  // With no usable client list, the root's children are read instead. XQueryTree also gives them
  // bottom to top, so the loop below counts down, and each child is replaced by the client it
  // holds.
  Window root_ret = None, parent = None, *raw = nullptr;
  unsigned n = 0;
  x11::ErrorTrap trap(d_.get());
  const Status s = XQueryTree(d_.get(), root_, &root_ret, &parent, &raw, &n);
  x11::XPtr<Window> children(raw);
  if (!trap.ok() || !s) return out;
  for (unsigned i = n; i-- > 0;) out.push_back(client_of(children.get()[i]));
  return out;
}

bool X11WindowSystem::exists(uint64_t w) { return attributes(Window(w)).has_value(); }

// Three tests in turn: mapped together with its ancestors, then a WM_STATE other than withdrawn,
// then the hidden flag. The last two keep minimised windows in the list.
bool X11WindowSystem::is_visible(uint64_t w) {
  auto a = attributes(Window(w));
  if (!a) return false;
  if (a->map_state == IsViewable) return true;
  // A minimised window is unmapped on X but still "shown" as far as its user goes.
  auto state = wm_state(Window(w));
  if (state && *state != kWithdrawnState) return true;
  return has_atom(Window(w), "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN");
}

bool X11WindowSystem::is_cloaked(uint64_t w) {
  if (!d_) return false;
  // The counterpart of a cloaked window: one on another virtual desktop.
  auto desk = x11::cardinals(d_.get(), Window(w), x11::atom(d_.get(), "_NET_WM_DESKTOP"), XA_CARDINAL, 1);
  auto current = x11::cardinals(d_.get(), root_, x11::atom(d_.get(), "_NET_CURRENT_DESKTOP"), XA_CARDINAL, 1);
  // Unless both the window's desktop and the current one are known, the window counts as not
  // cloaked, so a manager without virtual desktops hides nothing here.
  if (!desk || desk->empty() || !current || current->empty()) return false;
  const unsigned long all_desktops = 0xFFFFFFFFul;
  return (*desk)[0] != all_desktops && (*desk)[0] != (*current)[0];
}

ExStyle X11WindowSystem::ex_style(uint64_t w) {
  ExStyle ex;
  if (!d_) return ex;
  const auto types = atoms_of(Window(w), "_NET_WM_WINDOW_TYPE");
  for (const char* t : kToolTypes) {
    // A window may list several types in order of preference; one match anywhere in the list is
    // enough.
    if (std::find(types.begin(), types.end(), x11::atom(d_.get(), t)) != types.end()) ex.tool_window = true;
  }
  if (has_atom(Window(w), "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR")) ex.tool_window = true;
  return ex;
}

// The owner is the window named by WM_TRANSIENT_FOR, which dialogs set to their main window.
bool X11WindowSystem::has_owner(uint64_t w) {
  if (!d_) return false;
  Window owner = None;
  x11::ErrorTrap trap(d_.get());
  const Status s = XGetTransientForHint(d_.get(), Window(w), &owner);
  return trap.ok() && s && owner != None;
}

// 0 stands for "not told", and process_image_path() answers none for it.
uint32_t X11WindowSystem::process_id(uint64_t w) {
  if (!d_) return 0;
  auto pid = x11::cardinals(d_.get(), Window(w), x11::atom(d_.get(), "_NET_WM_PID"), XA_CARDINAL, 1);
  return pid && !pid->empty() ? uint32_t((*pid)[0]) : 0;
}

std::string X11WindowSystem::title(uint64_t w) {
  if (!d_) return {};
  // The EWMH name comes first because it is defined as UTF-8; WM_NAME is the older property and
  // may come in other encodings, which text_property() converts.
  if (auto t = x11::text_property(d_.get(), Window(w), x11::atom(d_.get(), "_NET_WM_NAME"))) return *t;
  return x11::text_property(d_.get(), Window(w), XA_WM_NAME).value_or(std::string());
}

std::string X11WindowSystem::class_name(uint64_t w) {
  if (!d_) return {};
  XClassHint hint{};
  x11::ErrorTrap trap(d_.get());
  const Status s = XGetClassHint(d_.get(), Window(w), &hint);
  // Xlib allocates both strings, so both get an owner here although only the class is used. The
  // hint starts zeroed, which leaves the pointers null when the call fails.
  x11::XPtr<char> name(hint.res_name), cls(hint.res_class);
  if (!trap.ok() || !s || !cls) return {};
  return core::sanitize_utf8(cls.get());
}

// Searches depth first: each child is tested, then its whole subtree, before the next sibling. The
// window w itself is not tested, and a subtree that cannot be read counts as having no match.
std::optional<uint64_t> X11WindowSystem::descendant_of_class(uint64_t w, const std::string& wanted) {
  if (!d_) return std::nullopt;
  Window root_ret = None, parent = None, *raw = nullptr;
  unsigned n = 0;
  x11::ErrorTrap trap(d_.get());
  const Status s = XQueryTree(d_.get(), Window(w), &root_ret, &parent, &raw, &n);
  x11::XPtr<Window> children(raw);
  if (!trap.ok() || !s) return std::nullopt;
  for (unsigned i = 0; i < n; ++i) {
    const Window c = children.get()[i];
    if (class_name(c) == wanted) return uint64_t(c);
    if (auto deeper = descendant_of_class(c, wanted)) return deeper;
  }
  return std::nullopt;
}

std::optional<std::string> X11WindowSystem::process_image_path(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
  // Covers a process that has ended and one whose link this user may not read.
  if (n <= 0) return std::nullopt;
  // readlink writes no terminator and returns the length, so the buffer is cut to it.
  buf.resize(size_t(n));
  return core::sanitize_utf8(buf);
}

// Being unmapped is not enough, since a withdrawn window is unmapped too; the iconic state or the
// hidden flag must confirm it.
bool X11WindowSystem::is_minimized(uint64_t w) {
  auto a = attributes(Window(w));
  if (!a || a->map_state == IsViewable) return false;
  auto state = wm_state(Window(w));
  if (state && *state == kIconicState) return true;
  return has_atom(Window(w), "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN");
}

bool X11WindowSystem::is_hung(uint64_t) {
  // Reading a window's pixels never waits on its client under X.
  return false;
}

std::optional<ClientArea> X11WindowSystem::client_area(uint64_t w) {
  auto a = attributes(Window(w));
  if (!a) return std::nullopt;
  int x = 0, y = 0;
  Window child = None;
  x11::ErrorTrap trap(d_.get());
  // The attributes give a position relative to the parent, which may be a frame, so the window's
  // own origin is translated to root coordinates. A client at 5, 30 inside a borderless frame at
  // 100, 100 comes out at 105, 130.
  const Bool same = XTranslateCoordinates(d_.get(), Window(w), root_, 0, 0, &x, &y, &child);
  if (!trap.ok() || !same) return std::nullopt;
  return ClientArea{x, y, a->width, a->height};
}

// Climbs parent by parent until the next one is the root. If a step fails, the last window reached
// is returned, so the result can be w itself.
Window X11WindowSystem::frame_of(Window w) {
  Window current = w;
  for (;;) {
    Window root_ret = None, parent = None, *raw = nullptr;
    unsigned n = 0;
    x11::ErrorTrap trap(d_.get());
    const Status s = XQueryTree(d_.get(), current, &root_ret, &parent, &raw, &n);
    x11::XPtr<Window> children(raw);
    if (!trap.ok() || !s || parent == None || parent == root_) return current;
    current = parent;
  }
}

std::optional<ScreenRect> X11WindowSystem::window_rect(uint64_t w) {
  if (!d_) return std::nullopt;
  const Window frame = frame_of(Window(w));
  auto area = client_area(frame);
  if (!area) return std::nullopt;
  auto a = attributes(frame);
  const int border = a ? a->border_width : 0;
  // Width, height and the translated origin leave out the X border, so it is added on each side:
  // an 800 × 600 frame at 100, 100 with border 2 gives 98, 98, 902, 702.
  return ScreenRect{area->x - border, area->y - border, area->x + area->w + border, area->y + area->h + border};
}

std::optional<ScreenRect> X11WindowSystem::nearest_monitor_rect(uint64_t w) {
  auto rect = window_rect(w);
  if (!rect) return std::nullopt;
  // Read anew on each call, so a changed monitor layout is taken into account.
  const auto monitors = x11::monitor_rects(d_.get());
  return nearest_monitor(*rect, monitors);
}

// The message names the window but goes to the root with the substructure masks, which is where a
// window manager listens for such requests. Callers hold the ErrorTrap.
void X11WindowSystem::send_active_window(Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = x11::atom(d_.get(), "_NET_ACTIVE_WINDOW");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // from a pager-like tool: the user asked for it
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d_.get(), root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

void X11WindowSystem::restore(uint64_t w) {
  if (!d_) return;
  // Besides collecting errors, the trap's ok() at the end syncs the connection, so the requests
  // reach the server before this returns.
  x11::ErrorTrap trap(d_.get());
  // ICCCM: mapping an iconic window asks for the normal state; managers also take
  // activation as a request to deiconify.
  XMapRaised(d_.get(), Window(w));
  send_active_window(Window(w));
  (void)trap.ok();
}

void X11WindowSystem::set_foreground(uint64_t w) {
  if (!d_) return;
  x11::ErrorTrap trap(d_.get());
  send_active_window(Window(w));
  auto a = attributes(Window(w));
  // XSetInputFocus raises an error for a window that is not viewable, so one still minimised gets
  // only the activation message.
  if (a && a->map_state == IsViewable) XSetInputFocus(d_.get(), Window(w), RevertToParent, CurrentTime);
  (void)trap.ok();
}

void X11WindowSystem::bring_to_top(uint64_t w) {
  if (!d_) return;
  x11::ErrorTrap trap(d_.get());
  // Stacking works among siblings, so raising a framed client would only move it within its frame;
  // the frame is what has to rise.
  XRaiseWindow(d_.get(), frame_of(Window(w)));
  (void)trap.ok();
}

// Without a display this still returns an object, one that reports no windows.
std::unique_ptr<WindowSystem> make_window_system() {
  return std::make_unique<X11WindowSystem>(x11::open_display());
}

}  // namespace janelas
