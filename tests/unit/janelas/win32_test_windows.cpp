// Windows with colours, titles, classes and icons that the tests know, on a thread of
// their own that pumps messages. Commands, one a line, answered with one line:
//   open X Y W H RRGGBB CLASS TITLE...   -> the window handle's value; the window has a
//                                           32 × 32 icon: left half opaque red, right half
//                                           half-transparent blue
//   patch HWND X Y W H RRGGBB            -> a rectangle of that colour in its client area
//   tool HWND | minimize HWND | close HWND -> ok
#include "win32_test_windows.h"

#include <cstdint>
#include <sstream>

namespace {

// Messages from WM_APP up are reserved for applications, so this one cannot clash with a system
// message reaching control_proc.
constexpr UINT kRun = WM_APP + 1;

// What one test window shows. run allocates it, the window keeps the pointer in GWLP_USERDATA, and
// WM_NCDESTROY frees it. The patch starts as an empty rectangle, which fills nothing.
struct Paint {
  COLORREF back = 0;
  RECT patch{};
  COLORREF patch_colour = 0;
};

// Turns RRGGBB into a COLORREF, which keeps red in the low byte: FF8000 becomes 0x000080FF. Text
// that is not hexadecimal makes stoul throw, which control_proc answers with "bad command".
COLORREF colour_of(const std::string& rgb) {
  const unsigned long v = std::stoul(rgb, nullptr, 16);
  return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// The first call measures and the second converts. The length is passed explicitly, so no
// terminator is counted; empty input gives 0 and an empty string.
std::wstring wide(const std::string& s) {
  std::wstring w(size_t(MultiByteToWideChar(CP_UTF8, 0, s.c_str(), int(s.size()), nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), int(s.size()), w.data(), int(w.size()));
  return w;
}

void paint(HWND hwnd, HDC dc) {
  const auto* p = reinterpret_cast<const Paint*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages already arrive while CreateWindowExW runs, before run has stored the pointer.
  if (!p) return;
  RECT rc;
  GetClientRect(hwnd, &rc);
  HBRUSH back = CreateSolidBrush(p->back);
  FillRect(dc, &rc, back);
  DeleteObject(back);
  HBRUSH patch = CreateSolidBrush(p->patch_colour);
  // Drawn after the background, which would otherwise cover it.
  FillRect(dc, &p->patch, patch);
  DeleteObject(patch);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_ERASEBKGND:
      // Claims the background as erased, since paint fills the whole client area itself.
      return 1;
    case WM_PRINTCLIENT:
      paint(hwnd, reinterpret_cast<HDC>(wp));
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint also clears the update region; without it WM_PAINT would keep coming.
      HDC dc = BeginPaint(hwnd, &ps);
      paint(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    // The last message a window receives, so no later paint can use the freed pointer.
    case WM_NCDESTROY:
      delete reinterpret_cast<Paint*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HICON make_icon() {
  BITMAPV5HEADER bh{};
  bh.bV5Size = sizeof bh;
  bh.bV5Width = 32;
  // A negative height puts the top row first in memory, so px[y * 32 + x] counts from the top.
  bh.bV5Height = -32;
  bh.bV5Planes = 1;
  bh.bV5BitCount = 32;
  bh.bV5Compression = BI_BITFIELDS;
  bh.bV5RedMask = 0x00FF0000;
  bh.bV5GreenMask = 0x0000FF00;
  bh.bV5BlueMask = 0x000000FF;
  bh.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&bh), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  auto* px = static_cast<uint32_t*>(bits);
  for (int y = 0; y < 32; ++y) {
    // Pixels are 0xAARRGGBB. The right half is full blue at alpha 0x80; premultiplied it would be
    // 0x80000080.
    for (int x = 0; x < 32; ++x) px[y * 32 + x] = x < 16 ? 0xFFFF0000u : 0x800000FFu;  // icons keep straight alpha
  }
  static const uint8_t kOpaqueMask[32 * 4] = {};  // 0: the colour bitmap shows
  HBITMAP mask = CreateBitmap(32, 32, 1, 1, kOpaqueMask);
  ICONINFO ii{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&ii);
  // CreateIconIndirect copies both bitmaps, so the originals still belong to this function.
  DeleteObject(colour);
  DeleteObject(mask);
  return icon;
}

// Must run on the window thread: a window's messages go to the thread that created it, and
// DestroyWindow works only from there.
std::string run(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd == "open") {
    int x, y, w, h;
    std::string rgb, cls, title;
    in >> x >> y >> w >> h >> rgb >> cls;
    // Takes the rest of the line, so a title may contain spaces; the class, read as one word, may
    // not.
    std::getline(in >> std::ws, title);
    const std::wstring wcls = wide(cls);
    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = wcls.c_str();
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    RegisterClassW(&wc);  // fails harmlessly for a class registered before
    // A popup without a border has a client area equal to its window rectangle, so X Y W H
    // describe both.
    HWND hwnd = CreateWindowExW(0, wcls.c_str(), wide(title).c_str(), WS_POPUP, x, y, w, h, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    auto* p = new Paint{colour_of(rgb), {}, 0};
    // Has to come before the window is shown, or the first paint would find no colours.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(p));
    // Every window of one executable shows the icon made first, whichever is listed first.
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(make_icon()));
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    // Paints at once, so the colours are drawn before the answer goes back.
    UpdateWindow(hwnd);
    return std::to_string(reinterpret_cast<uintptr_t>(hwnd));
  }
  uint64_t id = 0;
  in >> id;
  HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(id));
  if (cmd == "patch") {
    int x, y, w, h;
    std::string rgb;
    in >> x >> y >> w >> h >> rgb;
    auto* p = reinterpret_cast<Paint*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // RECT holds edges, not sizes: 10 20 30 40 becomes 10, 20, 40, 60, and FillRect leaves out the
    // right and bottom edges. A new patch replaces the previous one.
    p->patch = RECT{x, y, x + w, y + h};
    p->patch_colour = colour_of(rgb);
    InvalidateRect(hwnd, nullptr, TRUE);
    UpdateWindow(hwnd);
  } else if (cmd == "tool") {
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, GetWindowLongPtrW(hwnd, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
  } else if (cmd == "minimize") {
    ShowWindow(hwnd, SW_MINIMIZE);
  } else if (cmd == "close") {
    DestroyWindow(hwnd);
  } else {
    return "unknown command";
  }
  return "ok";
}

LRESULT CALLBACK control_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRun) {
    // Points at the pair on the stack of send, which stays valid because SendMessageW does not
    // return before this handler does.
    auto* job = reinterpret_cast<std::pair<std::string, std::string>*>(lp);
    try {
      job->second = run(job->first);
    } catch (...) {
      job->second = "bad command";
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

namespace testsupport {

TestWindowThread::TestWindowThread() {
  std::promise<HWND> ready;
  auto control = ready.get_future();
  thread_ = std::thread([this, &ready] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = control_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"JanelasTestControl";
    RegisterClassW(&wc);
    thread_id_ = GetCurrentThreadId();
    // Creating the window also gives the thread its message queue, which the destructor's posted
    // WM_QUIT needs. thread_id_ is written before the handle is handed over, so it is set once the
    // constructor returns.
    ready.set_value(CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                                    nullptr));
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 on an error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  });
  control_ = control.get();
}

TestWindowThread::~TestWindowThread() {
  // PostQuitMessage would reach only the calling thread, so the quit is posted to the window
  // thread by its id. The join must follow, as destroying a joinable std::thread terminates the
  // program.
  PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
  thread_.join();
}

std::string TestWindowThread::send(const std::string& line) {
  std::pair<std::string, std::string> job{line, ""};
  // Blocks until control_proc has filled in the answer, so commands run one after another on the
  // window thread.
  SendMessageW(control_, kRun, 0, reinterpret_cast<LPARAM>(&job));
  return job.second;
}

}  // namespace testsupport
