// The real program (ondararec.exe) in a folder of the test's own, started with a
// command line and environment of the test's choosing and watched through the web-view
// stand-in's pipe: what the program did with its web views arrives as JSON lines.
#pragma once

#include <windows.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

using Json = nlohmann::json;

class AppUnderTest {
 public:
  // `folder` holds the executable (and whatever the test put beside it).
  AppUnderTest(const std::filesystem::path& exe, const std::wstring& args,
               std::vector<std::pair<std::wstring, std::wstring>> env = {});
  ~AppUnderTest();

  bool started() const { return process_ != nullptr; }
  DWORD pid() const { return pid_; }
  // The earliest report not taken yet that `match` accepts; it is taken.
  std::optional<Json> wait_for(const std::function<bool(const Json&)>& match,
                               std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Every report so far.
  std::vector<Json> seen();
  void send(const Json& command);
  // The exit status, or none when it has not ended in time (it is then killed).
  std::optional<DWORD> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // The process's top-level window of that class (and title, when given).
  HWND find_window(const wchar_t* cls, const wchar_t* title = nullptr) const;

 private:
  void read_loop();
  std::wstring pipe_name_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  std::thread reader_;
  std::mutex mu_;  // guards reports_, taken_
  std::condition_variable cv_;
  std::vector<Json> reports_;
  std::vector<bool> taken_;
};

// A top-level window of process `pid` of that class (and title, when given; only a
// visible one when `visible`).
HWND find_process_window(DWORD pid, const wchar_t* cls, const wchar_t* title = nullptr, bool visible = false);

// A copy of the program in `folder`, with the stand-in as WebView2Loader.dll beside it
// when `with_loader`.
std::filesystem::path install_program(const std::filesystem::path& folder, bool with_loader);

// The stand-in DLL as built.
std::filesystem::path standin_dll();

// Gives the library at `dll` a version resource with that file version ("a.b.c.d"), as
// a runtime's client library carries one; false when it cannot be written.
bool set_file_version(const std::filesystem::path& dll, const std::wstring& version);

// A per-user registration of the web view runtime (HKCU EdgeUpdate keys), gone again
// with this object.
class RuntimeRegistration {
 public:
  RuntimeRegistration() = default;
  ~RuntimeRegistration();
  RuntimeRegistration(const RuntimeRegistration&) = delete;
  RuntimeRegistration& operator=(const RuntimeRegistration&) = delete;
  // The runtime's version ("pv") and its version folder ("EBWebView").
  void set(const std::wstring& version, const std::filesystem::path& folder);
};

}  // namespace testsupport
