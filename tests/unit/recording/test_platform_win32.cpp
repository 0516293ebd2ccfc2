// The Windows sources of the tracker, the audio capture and the trash against the real
// system calls (under wine in CI).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "core/files.h"
#include "core/os_error.h"
#include "recording/audio_source.h"
#include "recording/cursor_source.h"
#include "recording/take_claim.h"
#include "core/trash.h"
#include "core/win32/recycle_sink.h"
#include "support/temp_tree.h"

namespace {

using namespace recording;

void send_button(DWORD flags) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  SendInput(1, &in, sizeof in);
}

// Polls until `done` or a generous bound: a loaded machine may be slow, but what is
// checked is what arrives, not how soon.
bool arrives(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(Win32Cursor, TheHookSeesInjectedPressesAndReleases) {
  auto source = make_cursor_source();
  ASSERT_TRUE(SetCursorPos(40, 30));
  auto pos = source->physical_cursor_pos();
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->x, 40);
  EXPECT_EQ(pos->y, 30);

  std::atomic<int> right{0}, middle_downs{0}, middle_ups{0};
  source->start_button_thread([&](ButtonMessage m) {
    if (m == ButtonMessage::right_down) ++right;
    if (m == ButtonMessage::middle_down) ++middle_downs;
    if (m == ButtonMessage::middle_up) ++middle_ups;
  });
  // The hook thread installs itself on its own time: right clicks go until the first
  // is seen, each given a while to arrive before the next.
  bool hooked = false;
  for (int i = 0; i < 60 && !hooked; ++i) {
    send_button(MOUSEEVENTF_RIGHTDOWN);
    send_button(MOUSEEVENTF_RIGHTUP);
    hooked = arrives([&] { return right.load() > 0; }, std::chrono::seconds(1));
  }
  ASSERT_TRUE(hooked) << "the hook never saw a press";
  // From then on every press and release arrives, once each, whatever the load.
  constexpr int kClicks = 3;
  for (int i = 0; i < kClicks; ++i) {
    send_button(MOUSEEVENTF_MIDDLEDOWN);
    send_button(MOUSEEVENTF_MIDDLEUP);
  }
  EXPECT_TRUE(arrives([&] { return middle_downs.load() >= kClicks && middle_ups.load() >= kClicks; }))
      << middle_downs.load() << " presses, " << middle_ups.load() << " releases";
  EXPECT_EQ(middle_downs.load(), kClicks);
  EXPECT_EQ(middle_ups.load(), kClicks);
}

TEST(Win32Cursor, ClientAreasOfWindowsAndOfNone) {
  auto source = make_cursor_source();
  HWND w = CreateWindowExW(0, L"STATIC", L"ondara", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 320, 240, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(w, nullptr);
  auto area = source->client_area(reinterpret_cast<uintptr_t>(w));
  ASSERT_TRUE(area);
  RECT rc{};
  GetClientRect(w, &rc);
  EXPECT_EQ(area->width, rc.right - rc.left);
  EXPECT_EQ(area->height, rc.bottom - rc.top);
  ShowWindow(w, SW_MINIMIZE);
  EXPECT_FALSE(source->client_area(reinterpret_cast<uintptr_t>(w))) << "a minimised window";
  DestroyWindow(w);
  EXPECT_FALSE(source->client_area(reinterpret_cast<uintptr_t>(w))) << "a window that is gone";
}

TEST(Win32Audio, DefaultDevicesDescribeThemselvesOrAreMissing) {
  auto host = make_audio_host();
  ASSERT_TRUE(host);
  // Watching the default devices from the start: no change seen yet (and the watch is
  // let go of with the host).
  EXPECT_EQ(host->default_device_changes(true), 0u);
  EXPECT_EQ(host->default_device_changes(false), 0u);
  auto out = host->default_output_device();
  if (!out) GTEST_SKIP() << "no audio output device on this system";
  auto config = out->default_config();
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_GT(config->channels, 0);
  EXPECT_GT(config->sample_rate, 0u);
  auto stream = out->build_input_stream(*config, [](const void*, size_t) {});
  if (stream.ok()) {
    EXPECT_TRUE((*stream)->play().ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stream->reset();  // stops and joins its reader
  }
}

// Under wine the recycle bin is the host user's trash; the test takes its file back out.
void remove_from_wine_host_trash(const std::wstring& name) {
  if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) return;
  wchar_t home[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"WINEHOMEDIR", home, MAX_PATH);  // "\??\Z:\home\user"
  if (n <= 4 || n >= MAX_PATH) return;
  std::filesystem::path trash = std::filesystem::path(std::wstring(home + 4, n - 4)) / L".local/share/Trash";
  std::error_code ec;
  std::filesystem::remove(trash / L"files" / name, ec);
  std::filesystem::remove(trash / L"info" / (name + L".trashinfo"), ec);
}

// The shell's side of a delete, as it reports it item by item; wine deletes nothing
// for good, so the sink is driven here as the shell drives it.
TEST(Win32Trash, WhatTheBinCannotTakeIsLeftWhereItIs) {
  using core::win32::RecycleOnlySink;
  struct Case {
    const char* what;
    DWORD pre_flags;
    bool posted;
    HRESULT deleted;
    bool in_bin;
    HRESULT performed;
    const char* error;  // empty: moved to the bin
  } cases[] = {
      {"recycled", TSF_DELETE_RECYCLE_IF_POSSIBLE, true, S_OK, true, S_OK, ""},
      {"the bin cannot take it", 0, false, S_OK, false, HRESULT_FROM_WIN32(ERROR_CANCELLED),
       RecycleOnlySink::kNotRecyclableText},
      {"deleted, yet not in the bin", TSF_DELETE_RECYCLE_IF_POSSIBLE, true, S_OK, false, S_OK,
       "a Lixeira não ficou com o arquivo: ele foi apagado"},
      {"the delete failed", TSF_DELETE_RECYCLE_IF_POSSIBLE, true, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), false,
       S_OK, nullptr},
      {"never reached", TSF_DELETE_RECYCLE_IF_POSSIBLE, false, S_OK, false, S_OK, nullptr},
  };
  for (const auto& c : cases) {
    auto* sink = new RecycleOnlySink;
    const HRESULT pre = sink->PreDeleteItem(c.pre_flags, nullptr);
    EXPECT_EQ(SUCCEEDED(pre), (c.pre_flags & TSF_DELETE_RECYCLE_IF_POSSIBLE) != 0) << c.what;
    if (c.posted) sink->PostDeleteItem(c.pre_flags, nullptr, c.deleted, c.in_bin ? reinterpret_cast<IShellItem*>(sink) : nullptr);
    auto v = sink->verdict(c.performed);
    if (c.error && !*c.error) {
      EXPECT_TRUE(v.ok()) << c.what << ": " << v.error();
    } else {
      ASSERT_FALSE(v.ok()) << c.what;
      if (c.error) {
        EXPECT_EQ(v.error(), c.error) << c.what;
      }
    }
    sink->Release();
  }
}

TEST(Win32Trash, AFileGoesToTheRecycleBin) {
  testsupport::TempTree tree;
  const std::wstring name = L"OndaraRec lixo " + std::to_wstring(GetCurrentProcessId()) + L".mp4";
  auto p = tree.write(core::path_utf8(std::filesystem::path(name)), "x");
  auto r = core::move_to_trash(core::path_utf8(p));
  remove_from_wine_host_trash(name);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(std::filesystem::exists(p));
  EXPECT_FALSE(core::move_to_trash(core::path_utf8(p)).ok()) << "a file that is not there";
  // Where the shell answers with a code of its own, not a system error's.
  auto gone = core::move_to_trash(core::path_utf8(tree / "sem pasta" / "take.mp4"));
  ASSERT_FALSE(gone.ok());
  const std::vector<std::string> true_texts = {"o caminho não é válido (erro do shell 0x7C)",
                                               core::os_error_text(ERROR_FILE_NOT_FOUND),
                                               core::os_error_text(ERROR_PATH_NOT_FOUND)};
  EXPECT_NE(std::find(true_texts.begin(), true_texts.end(), gone.error()), true_texts.end()) << gone.error();
}

// A claim is one holder's while it is open, gone with its handle, and a file left by
// nobody (copied back, say) is taken over.
TEST(Win32Claim, OneHolderAtATimeAndGoneWithItsHandle) {
  testsupport::TempTree dir;
  const std::string path = core::path_utf8(dir / "OndaraRec t.claim");
  {
    ClaimAttempt first = hold_claim_file(path);
    ASSERT_TRUE(first.held);
    EXPECT_TRUE(claim_file_held(path));
    ClaimAttempt second = hold_claim_file(path);
    EXPECT_FALSE(second.held);
    EXPECT_EQ(second.failure, ClaimFailure::held);
    remove_claim_file_if_free(path);
    EXPECT_TRUE(std::filesystem::exists(dir / "OndaraRec t.claim")) << "a held claim is not swept";
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "OndaraRec t.claim")) << "released with its handle";
  dir.write("OndaraRec t.claim", "");
  EXPECT_FALSE(claim_file_held(path));
  ClaimAttempt taken = hold_claim_file(path);
  EXPECT_TRUE(taken.held) << "a claim nobody holds is taken over";
  taken.held.reset();
  dir.write("OndaraRec t.claim", "");
  remove_claim_file_if_free(path);
  EXPECT_FALSE(std::filesystem::exists(dir / "OndaraRec t.claim"));
  EXPECT_EQ(file_name_units("ação"), 4u);
}

}  // namespace
