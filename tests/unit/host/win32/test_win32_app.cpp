// The whole program under wine, from `run` to "Sair", with the web-view stand-in beside
// it: its seven windows, the main window on the screen, commands and events through the
// page bridge, the refusals of the web views, the tray, global shortcuts, and the exit
// without a runtime.
#include <gtest/gtest.h>

#include <windows.h>

#include "app_under_test.h"
#include "core/win32/wide.h"
#include "host/win32/webview2_loader.h"
#include "host/win32/win32_backend.h"
#include "host/win32/win32_window.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using testsupport::AppUnderTest;
using testsupport::Json;

const std::vector<std::string> kTableOrder = {"main",          "overlay", "rec-border", "rec-timer",
                                              "region-picker", "chooser", "editor"};

auto is_ev(const std::string& ev, const std::string& label = "") {
  return [ev, label](const Json& j) {
    return j.value("ev", "") == ev && (label.empty() || j.value("label", "") == label);
  };
}

HWND hwnd_of(const Json& j) { return reinterpret_cast<HWND>(uintptr_t(j.at("hwnd").get<uint64_t>())); }

// A started program with its seven web views loaded.
struct Started {
  std::map<std::string, HWND> windows;
  std::string file_base;
};

Started wait_started(AppUnderTest& app) {
  Started s;
  for (const auto& label : kTableOrder) {
    auto script = app.wait_for(is_ev("script"));
    EXPECT_TRUE(script) << "no web view for " << label;
    if (!script) return s;
    EXPECT_EQ(script->value("label", ""), label) << "windows in table order";
    EXPECT_TRUE(script->value("has_bridge", false));
    s.windows[label] = hwnd_of(*script);
    s.file_base = script->value("file_base", "");
  }
  for (size_t i = 0; i < kTableOrder.size(); ++i) EXPECT_TRUE(app.wait_for(is_ev("loaded"))) << "page " << i;
  return s;
}

// Sends one page call and gives the script that settles it.
std::string invoke(AppUnderTest& app, const std::string& label, int id, const std::string& cmd, const Json& args,
                   const std::string& source = "ondara://localhost/index.html") {
  Json msg = {{"id", id}, {"cmd", cmd}, {"args", args}};
  app.send({{"op", "message"}, {"label", label}, {"source", source}, {"text", msg.dump()}});
  std::string prefix = "window.__ONDARA_IPC__&&window.__ONDARA_IPC__.settle(" + std::to_string(id) + ",";
  auto settled = app.wait_for([&](const Json& j) {
    return j.value("ev", "") == "exec" && j.value("label", "") == label && j.value("js", "").rfind(prefix, 0) == 0;
  });
  return settled ? settled->value("js", "").substr(prefix.size()) : "(no answer)";
}

void post_to_host(AppUnderTest& app, UINT msg, WPARAM wp, LPARAM lp) {
  HWND host = app.find_window(host::win32::kHostWindowClass);
  ASSERT_NE(host, nullptr);
  PostMessageW(host, msg, wp, lp);
}

// "Sair" is numbered by its place when the tray was made: the fourth.
void choose_quit(AppUnderTest& app) { post_to_host(app, WM_COMMAND, host::win32::kMenuCommandBase + 3, 0); }

bool eventually(const std::function<bool()>& f) {
  for (int i = 0; i < 500; ++i) {
    if (f()) return true;
    Sleep(20);
  }
  return false;
}

class Win32App : public ::testing::Test {
 protected:
  testsupport::TempTree tmp;
};

TEST_F(Win32App, StartsItsWindowsAnswersPagesAndEndsOnSair) {
  fs::path exe = testsupport::install_program(tmp / "app", true);
  AppUnderTest app(exe, L"");
  ASSERT_TRUE(app.started());

  auto env = app.wait_for(is_ev("env"));
  ASSERT_TRUE(env);
  EXPECT_EQ(env->value("how", ""), "loader");
  std::string data = env->value("user_data", "");
  EXPECT_NE(data.find("com.ondarashoot.rec\\WebView2"), std::string::npos) << data;
  const Json& scheme = env->at("options").at("schemes").at(0);
  EXPECT_EQ(scheme.value("name", ""), "ondara");
  EXPECT_TRUE(scheme.value("authority", false));
  EXPECT_EQ(scheme.at("origins"), Json::array({"ondara://localhost"}));
  // The options as the runtime reads them: no browser arguments at all (null, not an
  // empty text), and through the loader our own target version.
  const Json& options = env->at("options");
  EXPECT_TRUE(options.contains("arguments") && options.at("arguments").is_null()) << options.dump();
  EXPECT_EQ(options.value("language", ""), "pt-BR");
  EXPECT_EQ(options.value("target", ""), "145.0.3800.47");

  Started s = wait_started(app);
  ASSERT_EQ(s.windows.size(), kTableOrder.size());
  // No window shows the web view's white: the see-through ones show nothing of their
  // own, the others their page's background.
  std::map<std::string, std::vector<Json>> backgrounds;
  for (const auto& j : app.seen())
    if (j.value("ev", "") == "background")
      for (const auto& [label, hwnd] : s.windows)
        if (hwnd_of(j) == hwnd) backgrounds[label].push_back(j.at("color"));
  const Json clear = Json::array({0, 0, 0, 0}), page = Json::array({255, 0x0E, 0x0F, 0x13});
  const std::map<std::string, std::vector<Json>> expected = {
      {"main", {page}},          {"overlay", {clear}}, {"rec-border", {clear}}, {"rec-timer", {clear}},
      {"region-picker", {clear}}, {"chooser", {clear}}, {"editor", {page}}};
  EXPECT_EQ(backgrounds, expected);
  for (const auto& j : app.seen())
    if (j.value("ev", "") == "loaded") {
      EXPECT_EQ(j.value("status", 0), 200) << j.dump();
      EXPECT_NE(j.value("headers", "").find("Content-Type: text/html"), std::string::npos) << j.dump();
    }

  // Only "main" shows, at its logical size, framed and centred; the overlays are
  // frameless, topmost and without a taskbar button.
  for (const auto& [label, hwnd] : s.windows) EXPECT_EQ(IsWindowVisible(hwnd) != 0, label == "main") << label;
  HWND main = s.windows["main"];
  RECT client{};
  GetClientRect(main, &client);
  double scale = GetDpiForWindow(main) / 96.0;
  EXPECT_EQ(client.right, LONG(880 * scale));
  EXPECT_EQ(client.bottom, LONG(560 * scale));
  EXPECT_TRUE(GetWindowLongPtrW(main, GWL_STYLE) & WS_CAPTION);
  EXPECT_FALSE(GetWindowLongPtrW(main, GWL_STYLE) & WS_THICKFRAME);
  HWND timer = s.windows["rec-timer"];
  RECT t{};
  GetWindowRect(timer, &t);
  EXPECT_EQ(t.left, LONG(40 * scale));
  EXPECT_EQ(t.right - t.left, LONG(168 * scale));
  LONG_PTR ex = GetWindowLongPtrW(timer, GWL_EXSTYLE);
  EXPECT_TRUE(ex & WS_EX_TOPMOST);
  EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(GetWindowLongPtrW(timer, GWL_STYLE) & WS_POPUP);

  // Commands: the dispatcher's answer inline, a task's from a worker thread, the
  // dispatcher's and the framework's refusals, and the sender's own address deciding.
  EXPECT_EQ(invoke(app, "main", 1, "is_recording", Json::object()), "true,false);");
  EXPECT_EQ(invoke(app, "main", 2, "nao_existe", Json::object()), "false,\"Command nao_existe not found\");");
  EXPECT_EQ(invoke(app, "main", 3, "find_orphans", {{"dir", (tmp / "app").string()}}), "true,[]);");
  EXPECT_EQ(invoke(app, "main", 4, "plugin:app|version", Json::object()), "true,\"" ONDARA_VERSION "\");");
  EXPECT_EQ(invoke(app, "main", 5, "plugin:window|close", Json::object()),
            "false,\"Command plugin:window|close not allowed by ACL\");");
  EXPECT_EQ(invoke(app, "main", 6, "is_recording", Json::object(), "https://example.com/"),
            "false,\"Command is_recording not allowed by ACL\");");

  // A page event reaches the page that listens, in its own window.
  EXPECT_EQ(invoke(app, "chooser", 1, "plugin:event|listen", {{"event", "chooser-arm"}, {"handler", 1}}),
            "true,null);");
  EXPECT_EQ(invoke(app, "main", 7, "plugin:event|emit", {{"event", "chooser-arm"}, {"payload", Json::object()}}),
            "true,null);");
  EXPECT_TRUE(app.wait_for([](const Json& j) {
    return j.value("ev", "") == "exec" && j.value("label", "") == "chooser" &&
           j.value("js", "").find("event(\"chooser-arm\",{})") != std::string::npos;
  }));

  // The web views stay on our origin and open no windows.
  app.send({{"op", "navigate"}, {"label", "main"}, {"uri", "https://example.com/"}});
  EXPECT_EQ(app.wait_for(is_ev("navigation"))->value("cancelled", false), true);
  app.send({{"op", "navigate"}, {"label", "main"}, {"uri", "https://example.com/"}, {"frame", true}});
  EXPECT_EQ(app.wait_for(is_ev("navigation"))->value("cancelled", false), true);
  app.send({{"op", "navigate"}, {"label", "main"}, {"uri", "ondara://localhost/index.html"}});
  EXPECT_EQ(app.wait_for(is_ev("navigation"))->value("cancelled", true), false);
  app.send({{"op", "new-window"}, {"label", "main"}, {"uri", "https://example.com/"}});
  EXPECT_EQ(app.wait_for(is_ev("new-window"))->value("handled", false), true);

  // A take plays through the local-file address of the bridge.
  fs::path take = tmp.write("app/Take.mp4", std::string(300, 't'));
  std::string encoded;
  for (unsigned char c : take.string()) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    encoded += buf;
  }
  app.send({{"op", "request"}, {"label", "main"}, {"uri", s.file_base + encoded}, {"range", "bytes=100-"}});
  auto part = app.wait_for(is_ev("response"));
  ASSERT_TRUE(part);
  EXPECT_EQ(part->value("status", 0), 206);
  EXPECT_EQ(part->value("size", 0), 200);
  EXPECT_NE(part->value("headers", "").find("Content-Range: bytes 100-299/300"), std::string::npos);

  // Closing "main" hides it; a left click on the tray icon brings it back.
  PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_TRUE(eventually([&] { return !IsWindowVisible(main); }));
  EXPECT_TRUE(IsWindow(main));
  post_to_host(app, host::win32::kTrayCallback, 0, WM_LBUTTONUP);
  EXPECT_TRUE(eventually([&] { return IsWindowVisible(main) != 0; }));

  choose_quit(app);
  EXPECT_EQ(app.wait_exit(), DWORD(0));
  EXPECT_TRUE(app.wait_for(is_ev("closed", "main"), std::chrono::seconds(5))) << "web views closed before the end";
}

TEST_F(Win32App, ARuntimeOlderThanOurTargetIsAskedForItsOwnVersion) {
  testsupport::RuntimeRegistration registration;
  struct Case {
    const char* how;        // "installed": registered with this "pv"; "fixed": beside the program
    const wchar_t* version;  // for a fixed runtime, its client library's file version (none: no resource)
    const char* target;
  } cases[] = {
      {"installed", L"131.0.2903.146", "131.0.2903.146"},  // older than ours: its own
      {"installed", L"146.0.3856.62", "145.0.3800.47"},    // newer: ours
      {"fixed", L"131.0.2903.146", "131.0.2903.146"},
      {"fixed", L"146.0.3856.62", "145.0.3800.47"},
      {"fixed", nullptr, "145.0.3800.47"},  // its version unknown: ours
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string what = std::string(c.how) + " " + (c.version ? core::win32::from_wide(c.version) : "unversioned");
    const fs::path folder = tmp / ("app" + std::to_string(++n));
    const fs::path exe = testsupport::install_program(folder, false);
    const bool fixed = std::string(c.how) == "fixed";
    fs::path runtime = fixed ? folder / host::win32::kFixedRuntimeFolder : tmp / "EdgeWebView" / fs::path(c.version);
    fs::path library = host::win32::client_library_in(runtime);
    fs::create_directories(library.parent_path());
    fs::copy_file(testsupport::standin_dll(), library, fs::copy_options::overwrite_existing);
    if (fixed && c.version) {
      ASSERT_TRUE(testsupport::set_file_version(library, c.version)) << what;
    }
    if (!fixed) registration.set(c.version, runtime);
    AppUnderTest app(exe, L"--bandeja");
    auto env = app.wait_for(is_ev("env"));
    ASSERT_TRUE(env) << what;
    EXPECT_EQ(env->value("how", ""), c.how) << what;
    EXPECT_EQ(env->at("options").value("target", ""), c.target) << what;
    EXPECT_TRUE(env->at("options").at("arguments").is_null()) << what;
  }
}

TEST_F(Win32App, InTheTrayNothingShows) {
  fs::path exe = testsupport::install_program(tmp / "app", true);
  AppUnderTest app(exe, L"--bandeja");
  Started s = wait_started(app);
  ASSERT_EQ(s.windows.size(), kTableOrder.size());
  EXPECT_EQ(invoke(app, "main", 1, "is_recording", Json::object()), "true,false);");
  for (const auto& [label, hwnd] : s.windows) EXPECT_FALSE(IsWindowVisible(hwnd)) << label;
  choose_quit(app);
  EXPECT_EQ(app.wait_exit(), DWORD(0));
}

TEST_F(Win32App, GlobalShortcutsReportPressAndRelease) {
  fs::path exe = testsupport::install_program(tmp / "app", true);
  AppUnderTest app(exe, L"--bandeja");
  wait_started(app);
  EXPECT_EQ(invoke(app, "main", 1, "plugin:event|listen", {{"event", "ondara://global-shortcut"}, {"handler", 1}}),
            "true,null);");
  EXPECT_EQ(invoke(app, "main", 2, "plugin:global-shortcut|register", {{"shortcuts", Json::array({"Ctrl+Alt+F9"})}}),
            "true,null);");
  // A second registration of the same keys is refused.
  EXPECT_NE(invoke(app, "main", 3, "plugin:global-shortcut|register", {{"shortcuts", Json::array({"ctrl+alt+f9"})}})
                .rfind("false,", 0),
            std::string::npos);

  auto key = [](WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return in;
  };
  INPUT down[] = {key(VK_CONTROL, false), key(VK_MENU, false), key(VK_F9, false)};
  SendInput(3, down, sizeof(INPUT));
  auto shortcut = [](const char* state) {
    return [state](const Json& j) {
      std::string js = j.value("js", "");
      return j.value("ev", "") == "exec" && js.find("ondara://global-shortcut") != std::string::npos &&
             js.find(state) != std::string::npos;
    };
  };
  auto pressed = app.wait_for(shortcut("Pressed"), std::chrono::seconds(10));
  INPUT up[] = {key(VK_F9, true), key(VK_MENU, true), key(VK_CONTROL, true)};
  SendInput(3, up, sizeof(INPUT));
  if (!pressed) {
    choose_quit(app);
    app.wait_exit();
    GTEST_SKIP() << "this display does not deliver synthesized keys to system-wide shortcuts";
  }
  EXPECT_NE(pressed->value("js", "").find("\"shortcut\":\"Ctrl+Alt+F9\""), std::string::npos);
  EXPECT_TRUE(app.wait_for(shortcut("Released"), std::chrono::seconds(10)));
  choose_quit(app);
  EXPECT_EQ(app.wait_exit(), DWORD(0));
}

// The one message box of a program without a runtime: its text, then its OK button.
std::wstring message_box_text(HWND box) {
  std::wstring text;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM lp) -> BOOL {
        wchar_t buf[1024] = L"";
        // The controls belong to another process: ask them for their text.
        SendMessageTimeoutW(child, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 2000, nullptr);
        reinterpret_cast<std::wstring*>(lp)->append(buf).append(L"\n");
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  return text;
}

std::wstring answer_message_box(AppUnderTest& app) {
  std::wstring text;
  HWND box = nullptr;
  // A loaded machine may take a while to start the program; the box is read once its
  // text is in place.
  for (int i = 0; i < 3000 && text.find(L"WebView2") == std::wstring::npos; ++i) {
    Sleep(20);
    if ((box = app.find_window(L"#32770"))) text = message_box_text(box);
  }
  if (box) PostMessageW(box, WM_COMMAND, IDOK, 0);
  return text;
}

TEST_F(Win32App, WithoutARuntimeItSaysSoAndEnds) {
  struct Case {
    const char* what;
    bool loader;
    std::vector<std::pair<std::wstring, std::wstring>> env;
  } cases[] = {
      {"nothing installed", false, {}},
      // What Microsoft's loader answers when it finds no runtime.
      {"the loader finds none", true, {{L"ONDARA_STANDIN_FAIL", L"0x80070002"}}},
  };
  for (const auto& c : cases) {
    fs::path exe = testsupport::install_program(tmp / c.what, c.loader);
    AppUnderTest app(exe, L"", c.env);
    std::wstring text = answer_message_box(app);
    EXPECT_NE(text.find(L"WebView2 Runtime"), std::wstring::npos) << c.what;
    EXPECT_NE(text.find(L"não está instalado"), std::wstring::npos) << c.what;
    EXPECT_EQ(app.wait_exit(), DWORD(host::win32::kExitNoWebView)) << c.what;
  }
}

}  // namespace
