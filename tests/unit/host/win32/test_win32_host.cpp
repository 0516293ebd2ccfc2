// The Win32 back end's own rules, in this process: window styles from the records,
// shortcut keys, what resource requests are answered with, and where the web view
// runtime is found (a runtime folder and registry keys laid out in the prefix).
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <map>
#include <set>

#include "app_under_test.h"
#include "core/files.h"
#include "core/win32/com.h"
#include "core/win32/wide.h"
#include "host/page_scheme.h"
#include "host/shortcut.h"
#include "host/win32/hotkeys_user32.h"
#include "host/win32/web_resources.h"
#include "host/win32/webview2_handlers.h"
#include "host/win32/webview2_loader.h"
#include "host/win32/win32_backend.h"
#include "host/win32/win32_tray.h"
#include "host/win32/win32_window.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace host;
using namespace host::win32;

// The table checks the styles in both directions: bits that must be there and bits that must not.
// A bit in neither column is left open. The editor row uses an untouched JanelaConfig, so it pins
// the defaults: caption, sizing frame, maximize box, not topmost.
TEST(Win32WindowStyle, RecordFlagsBecomeStyles) {
  JanelaConfig main;  // the main window's row
  main.resizable = false;
  main.maximizable = false;
  JanelaConfig overlay;  // an auxiliary window's row
  overlay.resizable = false;
  overlay.decorations = false;
  overlay.transparent = true;
  overlay.always_on_top = true;
  overlay.skip_taskbar = true;
  JanelaConfig editor;
  struct Case {
    const char* name;
    // Held by reference, so the three records above must outlive the table.
    const JanelaConfig& c;
    DWORD has, lacks, ex_has, ex_lacks;
  } cases[] = {
      {"main", main, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, WS_THICKFRAME | WS_MAXIMIZEBOX | WS_POPUP,
       WS_EX_APPWINDOW, WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOREDIRECTIONBITMAP},
      {"overlay", overlay, WS_POPUP, WS_CAPTION | WS_THICKFRAME, WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOREDIRECTIONBITMAP,
       WS_EX_APPWINDOW},
      {"editor", editor, WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZEBOX, WS_POPUP, WS_EX_APPWINDOW, WS_EX_TOPMOST},
  };
  for (const auto& c : cases) {
    WindowStyle s = style_for(c.c);
    // Comparing with the whole mask asks for every bit in it. A test for non-zero would be too
    // weak: WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, and a window with a border alone
    // would pass.
    EXPECT_EQ(s.style & c.has, c.has) << c.name;
    // Zero here means that not one bit of the mask is set, so the overlay may have neither half of
    // WS_CAPTION.
    EXPECT_EQ(s.style & c.lacks, 0u) << c.name;
    EXPECT_EQ(s.ex_style & c.ex_has, c.ex_has) << c.name;
    EXPECT_EQ(s.ex_style & c.ex_lacks, 0u) << c.name;
  }
}

TEST(Win32HotKeys, CanonicalKeysHaveVirtualKeys) {
  // Letters and digits have no VK_ names: their virtual key code is the upper-case ASCII character
  // itself.
  std::map<std::string, UINT> cases = {{"R", 'R'},        {"7", '7'},          {"F1", VK_F1},
                                       {"F24", VK_F24},   {"Space", VK_SPACE}, {"PageDown", VK_NEXT},
                                       {"Plus", VK_OEM_PLUS}, {"Period", VK_OEM_PERIOD}};
  for (const auto& [key, vk] : cases) EXPECT_EQ(virtual_key(key), vk) << key;
  // VK_F24 is the last function key Windows has a code for, so F25 is the first name past the
  // range and must give no value.
  EXPECT_FALSE(virtual_key("F25"));
  EXPECT_FALSE(virtual_key("Numpad1"));
  auto a = parse_accelerator("CommandOrControl+Alt+Shift+H");
  ASSERT_TRUE(a);
  // Equality rather than a mask, so an extra flag such as MOD_WIN or MOD_NOREPEAT would fail.
  // CommandOrControl has to come out as MOD_CONTROL.
  EXPECT_EQ(hotkey_modifiers(*a), UINT(MOD_CONTROL | MOD_ALT | MOD_SHIFT));
}

// Stands in for the compiled-in pages with three small files. Keys are paths with a leading slash
// and must match exactly; anything else gives nullopt, which the tests below expect to see as a
// 404.
class Assets : public AssetProvider {
 public:
  std::optional<std::string> get(std::string_view key) const override {
    if (key == "/index.html") return std::string("<!doctype html><p>main</p>");
    if (key == "/assets/main-X.js") return std::string("export {}");
    if (key == "/assets/main-X.css") return std::string("p{}");
    return std::nullopt;
  }
};

// Escapes everything but letters, digits and the four marks, so slashes, backslashes and the drive
// colon are encoded too and a whole path fits into one segment of the address. "C:\Take 1.mp4"
// becomes "C%3A%5CTake%201.mp4".
std::string percent_encode(const std::string& s) {
  std::string out;
  // The bytes must be unsigned: isalnum is undefined for negative values, and %02X would print a
  // sign-extended byte as eight digits. The two UTF-8 bytes of "ã" give "%C3%A3".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      // A percent sign, two hex digits and the terminating zero.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Returns the value of the first "name: " in the header block, or an empty string when there is
// none. The search is case-sensitive. On a last line without CRLF the count becomes huge and
// substr cuts it to what is left.
std::string header(const ResourceAnswer& a, const std::string& name) {
  size_t at = a.headers.find(name + ": ");
  if (at == std::string::npos) return "";
  // Steps over the name, the colon and the space: 12 + 2 = 14 characters for Content-Type.
  at += name.size() + 2;
  return a.headers.substr(at, a.headers.find("\r\n", at) - at);
}

// Gives answer_resource its two inputs, filled by hand, so the rules for requests are tested
// without a window or a web view.
class Win32Resources : public ::testing::Test {
 protected:
  Win32Resources() {
    context.assets = std::make_shared<Assets>();
    // The token is part of each local file's address. The refusal test puts another one in its
    // place and expects a 404.
    files.token = "0123456789abcdef0123456789abcdef";
    files.page_origin = std::string(kPageOrigin);
  }
  // Builds the address of a local file: the base for this token, then the whole path encoded as
  // one piece.
  std::string file_url(const fs::path& p) const {
    return local_file_base_for(files) + percent_encode(core::path_utf8(p));
  }
  AppContext context;
  LocalFileServer files;
  testsupport::TempTree tmp;
};

// Assets knows only plain keys, so the 200 rows show what happens before the lookup: "/" becomes
// "/index.html", the query and fragment are dropped, and "%2E" is decoded to a dot.
TEST_F(Win32Resources, PagesComeFromTheCompiledInFiles) {
  struct Case {
    std::string uri;
    int status;
    std::string type;
  } cases[] = {
      {"ondara://localhost/", 200, "text/html"},
      {"ondara://localhost/index.html?x=1#top", 200, "text/html"},
      {"ondara://localhost/index%2Ehtml", 200, "text/html"},
      {"ondara://localhost/assets/main-X.js", 200, "text/javascript"},
      {"ondara://localhost/assets/main-X.css", 200, "text/css"},
      {"ondara://localhost/nothing.html", 404, "text/plain"},
  };
  for (const auto& c : cases) {
    ResourceAnswer a = answer_resource(context, files, c.uri, "GET", "");
    EXPECT_EQ(a.status, c.status) << c.uri;
    EXPECT_EQ(header(a, "Content-Type"), c.type) << c.uri;
    if (c.status == 200) {
      EXPECT_EQ(header(a, "Access-Control-Allow-Origin"), "ondara://localhost") << c.uri;
    }
  }
}

TEST_F(Win32Resources, LocalVideosAnswerRangesAndRefuseTheRest) {
  std::string bytes(1000, 'v');
  fs::path take = tmp.write("Take 1.mp4", bytes);
  tmp.write("notes.txt", "secret");

  // An open-ended range runs to the last byte. With 1000 bytes that is index 999, and the answer
  // is still a 206 although it holds the whole file.
  ResourceAnswer part = answer_resource(context, files, file_url(take), "GET", "bytes=0-");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(header(part, "Content-Range"), "bytes 0-999/1000");
  EXPECT_EQ(header(part, "Content-Type"), "video/mp4");
  EXPECT_EQ(header(part, "Access-Control-Allow-Origin"), "ondara://localhost");
  EXPECT_EQ(part.body, bytes);

  // Both ends of a range are included: 19 - 10 + 1 = 10 bytes.
  ResourceAnswer middle = answer_resource(context, files, file_url(take), "GET", "bytes=10-19");
  EXPECT_EQ(middle.status, 206);
  EXPECT_EQ(middle.body.size(), 10u);
  // Byte 5000 lies past the end of a 1000-byte file, so there is nothing to send. Without a Range
  // header, as on the next line, the answer is a plain 200.
  EXPECT_EQ(answer_resource(context, files, file_url(take), "GET", "bytes=5000-").status, 416);
  EXPECT_EQ(answer_resource(context, files, file_url(take), "GET", "").status, 200);

  // Folded, this path names the take that exists, so the 403 can only come from the ".." part and
  // not from a missing file.
  std::string dotted = local_file_base_for(files) +
                       percent_encode(core::path_utf8(tmp.path() / "sub") + "\\..\\Take 1.mp4");
  struct Refused {
    const char* what;
    std::string uri;
    int status;
  } refused[] = {
      {"a .. part", dotted, 403},
      {"not a video", file_url(tmp / "notes.txt"), 403},
      {"another secret", "ondara://localhost/.local-file/ffffffffffffffffffffffffffffffff/" +
                             percent_encode(core::path_utf8(take)), 404},
      {"missing file", file_url(tmp / "gone.mp4"), 404},
  };
  // The body must be empty as well as the status right, so that a refusal carries nothing of the
  // file it refuses.
  for (const auto& r : refused) {
    ResourceAnswer a = answer_resource(context, files, r.uri, "GET", "bytes=0-");
    EXPECT_EQ(a.status, r.status) << r.what;
    EXPECT_TRUE(a.body.empty()) << r.what;
  }
}

// The file is 4096 bytes longer than one answer may be. An open-ended range is cut at
// kMaxRangeBytes, and Content-Range must give the real last byte and the full size, which is how
// the reader knows to ask for the rest.
TEST_F(Win32Resources, ALongTakeIsAnsweredInParts) {
  fs::path take = tmp.write("long.mp4", std::string(size_t(kMaxRangeBytes) + 4096, 'x'));
  ResourceAnswer a = answer_resource(context, files, file_url(take), "GET", "bytes=0-");
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body.size(), size_t(kMaxRangeBytes));
  EXPECT_EQ(header(a, "Content-Range"),
            "bytes 0-" + std::to_string(kMaxRangeBytes - 1) + "/" + std::to_string(kMaxRangeBytes + 4096));
}

// ---- the tray ----

class TrayEvents : public BackendEvents {
 public:
  void page_message(const std::string&, const std::string&, const std::string&) override {}
  void page_loading(const std::string&) override {}
  void window_event(const std::string&, WindowEvent&) override {}
  // Keeps the ids in the order they arrive. The other events have empty bodies because the tray
  // tests look only at menu choices.
  void tray_menu(const std::string&, const std::string& item_id) override { chosen.push_back(item_id); }
  void tray_icon(const std::string&, const TrayEvent&) override {}
  void shortcut(const Accelerator&, bool) override {}
  std::vector<std::string> chosen;
};

// A started back end with the shell's tray menu; a click on a menu item is the
// WM_COMMAND of the number it carries.
struct TrayUnderTest {
  // The back end must have started before a tray can be made. Fatal assertions cannot be used in a
  // constructor, so the outcome goes into two flags that each test asserts first.
  TrayUnderTest() {
    context.identity.product_name = "OndaraRec";
    context.identity.identifier = "com.ondarashoot.rec.tray-test";
    started = bool(backend.start(context, events));
    TrayConfig tray;
    tray.id = "main-tray";
    tray.icon = core::Image(16, 16);
    // Every fourth byte from index 3 is a pixel's alpha, so this makes the icon opaque.
    for (size_t i = 3; i < tray.icon.rgba.size(); i += 4) tray.icon.rgba[i] = 255;
    // The tray gets the same Menu object, not a copy, so what a test inserts later changes the
    // model behind the tray.
    tray.menu = menu;
    made = started && bool(backend.create_tray(tray));
  }
  // SendMessageW returns only after the window procedure has handled the command, so the list is
  // complete when it is read. An empty result means the click chose nothing.
  std::vector<std::string> click(UINT command) {
    events.chosen.clear();
    SendMessageW(backend.host_window(), WM_COMMAND, command, 0);
    return events.chosen;
  }
  Win32Backend backend{WebViewRuntime{WebViewRuntime::Kind::LoaderDll, testsupport::standin_dll(), ""}};
  AppContext context;
  TrayEvents events;
  std::shared_ptr<Menu> menu = std::make_shared<Menu>(
      std::vector<MenuItem>{MenuItem::item("stop", "Parar gravação"), MenuItem::item("show", "Mostrar janela"),
                            MenuItem::separator_item(), MenuItem::item("quit", "Sair")});
  bool started = false, made = false;
};

TEST(Win32Tray, AClickMeansTheItemItWasMadeOnWhateverCameInMeanwhile) {
  TrayUnderTest t;
  ASSERT_TRUE(t.started);
  ASSERT_TRUE(t.made);
  auto& menu = t.menu;
  // The numbers of the menu as it opened: its places then.
  auto click = [&](UINT place) { return t.click(kMenuCommandBase + place); };
  using Ids = std::vector<std::string>;
  // Separators take a number too: stop is 0, show is 1, the separator is 2 and quit is 3.
  EXPECT_EQ(click(3), Ids{"quit"});
  // An update finishes downloading while the menu is open: its item goes on top.
  menu->insert(0, MenuItem::item("ondara-atualizar", "Atualizar para a 0.4.9"));
  menu->insert(1, MenuItem::separator_item());
  // In the model "stop" now sits at place 2, yet number 0 must still mean it. Looking the place up
  // at click time would choose the update item.
  EXPECT_EQ(click(0), Ids{"stop"});
  EXPECT_EQ(click(1), Ids{"show"});
  EXPECT_EQ(click(2), Ids{}) << "a separator";
  EXPECT_EQ(click(3), Ids{"quit"});
  menu->set_enabled("stop", false);
  // The number still belongs to "stop", but whether it may be chosen is decided at the moment of
  // the click.
  EXPECT_EQ(click(0), Ids{}) << "disabled since";
}

// The update item comes after the tray was made and gets its number when a menu is
// built with it: a click on it, once shown, is the update item and nothing else, even
// when the model changes again while that menu is open.
TEST(Win32Tray, TheUpdateItemOnceShownIsClickedAsItself) {
  TrayUnderTest t;
  ASSERT_TRUE(t.started);
  ASSERT_TRUE(t.made);
  auto* tray = static_cast<Win32Tray*>(t.backend.tray("main-tray"));
  ASSERT_TRUE(tray);
  t.menu->insert(0, MenuItem::item("ondara-atualizar", "Atualizar para a 0.4.9"));
  t.menu->insert(1, MenuItem::separator_item());
  // Built between the two changes to the model, so it holds the update item but not "Mais tarde".
  UniqueMenu shown = tray->build_menu();
  ASSERT_TRUE(shown);
  // Meanwhile, another item goes on top of the model.
  t.menu->insert(0, MenuItem::item("later", "Mais tarde"));

  const std::map<std::string, std::string> id_of = {{"Atualizar para a 0.4.9", "ondara-atualizar"},
                                                    {"Parar gravação", "stop"},
                                                    {"Mostrar janela", "show"},
                                                    {"Sair", "quit"}};
  std::vector<std::string> texts;
  // Insertion fails on a number seen before, which shows two items sharing one.
  std::set<UINT> numbers;
  for (int i = 0; i < GetMenuItemCount(shown.get()); ++i) {
    // Zeroed on each round, so a separator, which has no text, reads as an empty string.
    wchar_t text[128] = {};
    GetMenuStringW(shown.get(), UINT(i), text, int(std::size(text)), MF_BYPOSITION);
    const std::string shown_text = core::win32::from_wide(text);
    texts.push_back(shown_text);
    if (shown_text.empty()) continue;  // a separator
    const UINT command = GetMenuItemID(shown.get(), i);
    EXPECT_TRUE(numbers.insert(command).second) << shown_text << ": a number another item has";
    // The number is the one the real menu carries, sent while the model already has another item
    // on top.
    EXPECT_EQ(t.click(command), std::vector<std::string>{id_of.at(shown_text)}) << shown_text;
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Atualizar para a 0.4.9", "", "Parar gravação", "Mostrar janela", "",
                                             "Sair"}));
  // A menu built later gives the update item the same number.
  UniqueMenu again = tray->build_menu();
  ASSERT_TRUE(again);
  // In the later menu "Mais tarde" is at position 0 and pushes the update item to 1; in the first
  // menu it was at 0.
  EXPECT_EQ(GetMenuItemID(again.get(), 1), GetMenuItemID(shown.get(), 0));
}

// ---- where the runtime is found ----

// A runtime registration of the test's own.
class Win32RuntimeLookup : public ::testing::Test {
 protected:
  fs::path lay_out_runtime(const fs::path& folder) {
    fs::path lib = client_library_in(folder);
    fs::create_directories(lib.parent_path());
    fs::copy_file(testsupport::standin_dll(), lib, fs::copy_options::overwrite_existing);
    return lib;
  }
  testsupport::TempTree tmp;
  testsupport::RuntimeRegistration registration;
};

TEST_F(Win32RuntimeLookup, TheRegisteredRuntimeIsFoundAndStarts) {
  fs::path folder = tmp / "EdgeWebView" / "131.0.1.2";
  fs::path lib = lay_out_runtime(folder);
  // With a runtime already registered, the checks below would find that one and prove nothing.
  ASSERT_FALSE(installed_runtime()) << "a runtime is registered in this prefix already";

  registration.set(L"0.0.0.0", folder);
  EXPECT_FALSE(installed_runtime()) << "an uninstalled runtime's version";

  registration.set(L"131.0.1.2", folder);
  auto found = installed_runtime();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, WebViewRuntime::Kind::Installed);
  EXPECT_EQ(found->version, "131.0.1.2");
  // Compares the files themselves, since the two paths may be spelled differently.
  EXPECT_TRUE(fs::equivalent(found->library, lib));

  // Nothing beside the executable: the registered runtime is the one.
  auto chosen = find_webview_runtime(tmp / "empty");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->kind, WebViewRuntime::Kind::Installed);

  // Its client library creates the environment through this thread's messages.
  core::win32::ComApartment sta(COINIT_APARTMENTTHREADED);
  core::win32::ComPtr<wv2::ICoreWebView2Environment> env;
  bool answered = false;
  auto handler = make_callback<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                               wv2::ICoreWebView2Environment*>(
      wv2::IID_EnvironmentCompleted, [&](HRESULT hr, wv2::ICoreWebView2Environment* e) {
        answered = true;
        // The argument is only lent for the length of the call, so env takes a reference of its
        // own.
        if (SUCCEEDED(hr)) env = core::win32::ComPtr<wv2::ICoreWebView2Environment>::share(e);
        return S_OK;
      });
  auto options = make_environment_options(found->version);
  ASSERT_TRUE(create_webview_environment(*found, tmp / "data", options.get(), handler.get()));
  // The answer is posted to a window of this thread and arrives only if messages are dispatched
  // here. 500 rounds of 10 ms give it about five seconds.
  for (int i = 0; i < 500 && !answered; ++i) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    Sleep(10);
  }
  ASSERT_TRUE(env);
  wchar_t* version = nullptr;
  ASSERT_EQ(env->get_BrowserVersionString(&version), S_OK);
  EXPECT_EQ(core::win32::take_task_string(version), "0.0.0.1-standin");
}

TEST_F(Win32RuntimeLookup, WhatLiesBesideTheExecutableComesFirst) {
  fs::path exe = tmp / "app";
  fs::create_directories(exe);
  EXPECT_FALSE(find_webview_runtime(exe)) << "no runtime anywhere";
  fs::path fixed = lay_out_runtime(exe / "WebView2Runtime");
  auto a = find_webview_runtime(exe);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, WebViewRuntime::Kind::FixedFolder);
  EXPECT_TRUE(fs::equivalent(a->library, fixed));
  // The fixed folder is still there, so this shows that a loader DLL beside the executable goes
  // before it.
  fs::copy_file(testsupport::standin_dll(), exe / "WebView2Loader.dll");
  auto b = find_webview_runtime(exe);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->kind, WebViewRuntime::Kind::LoaderDll);
  // A registration whose client library is missing does not count.
  registration.set(L"131.0.1.2", tmp / "nowhere");
  EXPECT_FALSE(installed_runtime());
}

// Nothing registers a fixed runtime: its version is its client library's file version.
TEST_F(Win32RuntimeLookup, AFixedRuntimeIsKnownByItsClientLibrarysFileVersion) {
  // Each of the four parts of a file version is 16 bits wide, so 65535 is the largest. Read as
  // signed, it would come out as -1.
  struct Case {
    const char* what;
    const wchar_t* stamped;  // none: the library has no version resource
    std::string version;
  } cases[] = {
      {"a runtime's version", L"131.0.2903.146", "131.0.2903.146"},
      {"parts up to 65535", L"65535.0.1.65535", "65535.0.1.65535"},
      {"no version resource", nullptr, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A folder for each case, so a version stamped into one copy of the library does not reach the
    // next.
    fs::path exe = tmp / ("app" + std::to_string(++n));
    fs::path library = lay_out_runtime(exe / "WebView2Runtime");
    if (c.stamped) {
      ASSERT_TRUE(testsupport::set_file_version(library, c.stamped)) << c.what;
    }
    auto found = find_webview_runtime(exe);
    ASSERT_TRUE(found) << c.what;
    EXPECT_EQ(found->kind, WebViewRuntime::Kind::FixedFolder) << c.what;
    EXPECT_EQ(found->version, c.version) << c.what;
  }
  // A file that only starts like a library and a file that does not exist both give an empty
  // version rather than an error.
  EXPECT_EQ(file_version(tmp.write("not-a-library.dll", "MZ but nothing more")), "");
  EXPECT_EQ(file_version(tmp / "missing.dll"), "");
}

}  // namespace
