// How the WinHTTP back end sets up a session: on the system's proxy settings where the
// system has them, and never sending a request whose options did not all take.
#include <gtest/gtest.h>

#include <vector>

#include "update/update.h"
#include "update/win32/winhttp_calls.h"

namespace {

using update::win32::winhttp_calls;
using update::win32::WinHttpCalls;

// Every access type asked for, and what the fake open answers for each in turn.
std::vector<DWORD> g_asked;
std::vector<DWORD> g_open_errors;  // 0: a real session
DWORD g_failing_option = 0;
int g_failures_left = 0;

HINTERNET WINAPI fake_open(LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass, DWORD flags) {
  const size_t i = g_asked.size();
  g_asked.push_back(access);
  if (i < g_open_errors.size() && g_open_errors[i] != 0) {
    SetLastError(g_open_errors[i]);
    return nullptr;
  }
  return WinHttpOpen(agent, access, proxy, bypass, flags);
}

BOOL WINAPI fake_set_option(HINTERNET h, DWORD option, LPVOID value, DWORD size) {
  if (option == g_failing_option && g_failures_left > 0) {
    --g_failures_left;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return WinHttpSetOption(h, option, value, size);
}

class WinHttpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = winhttp_calls();
    g_asked.clear();
    g_open_errors.clear();
    g_failing_option = 0;
    g_failures_left = 0;
    winhttp_calls().open = fake_open;
    winhttp_calls().set_option = fake_set_option;
  }
  void TearDown() override { winhttp_calls() = saved_; }
  WinHttpCalls saved_;
};

TEST_F(WinHttpSessionTest, TheSessionFollowsTheSystemsProxySettingsWhereTheSystemHasThem) {
  struct Case {
    const char* what;
    std::vector<DWORD> errors;
    std::vector<DWORD> asked;
    bool opened;
  } cases[] = {
      {"a current system", {0}, {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY}, true},
      {"a system before 8.1", {ERROR_INVALID_PARAMETER, 0},
       {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY}, true},
      {"neither opens", {ERROR_INVALID_PARAMETER, ERROR_NOT_ENOUGH_MEMORY},
       {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY}, false},
  };
  for (const auto& c : cases) {
    g_asked.clear();
    g_open_errors = c.errors;
    HINTERNET s = update::win32::open_session(L"test");
    EXPECT_EQ(g_asked, c.asked) << c.what;
    EXPECT_EQ(s != nullptr, c.opened) << c.what;
    if (s) WinHttpCloseHandle(s);
  }
}

TEST_F(WinHttpSessionTest, AnOptionThatDoesNotTakeStopsTheRequestBeforeItIsSent) {
  // Nothing listens on port 1: a request that went out fails at its sending instead.
  auto url = update::parse_url("https://127.0.0.1:1/feed.json");
  ASSERT_TRUE(url.ok());
  struct Case {
    DWORD option;
    int failures;
    bool pinned_root;
    const char* step;  // where the request stops
  } cases[] = {
      {WINHTTP_OPTION_REDIRECT_POLICY, 1, false, "(redirect policy)"},
      {WINHTTP_OPTION_SECURITY_FLAGS, 1, true, "(security flags)"},
      {WINHTTP_OPTION_SECURE_PROTOCOLS, 2, false, "(secure protocols)"},
      // Without TLS 1.3 the system still speaks 1.2: the request goes on.
      {WINHTTP_OPTION_SECURE_PROTOCOLS, 1, false, "(send)"},
  };
  for (const auto& c : cases) {
    g_failing_option = c.option;
    g_failures_left = c.failures;
    update::HttpsOptions opts;
    opts.timeout = std::chrono::seconds(5);
    opts.stall_timeout = std::chrono::seconds(5);
    if (c.pinned_root) opts.extra_root_pem = "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n";
    auto r = update::https_get(*url, opts, [](const update::HttpsHead&) { return core::Result<void>{}; },
                               [](std::span<const uint8_t>) { return core::Result<void>{}; });
    ASSERT_FALSE(r.ok()) << c.step;
    EXPECT_NE(r.error().find(c.step), std::string::npos) << r.error();
  }
}

}  // namespace
