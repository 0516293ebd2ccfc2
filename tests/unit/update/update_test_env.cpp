/*
 * Gives the updater tests their files, ports, temporary folder and launcher. The server is found
 * through two environment variables, and its folder is the meeting point: tests write what it
 * serves under www and count its requests from a log beside that. Waiting is done by polling. The
 * temporary folder is process-wide state, so each set_temp_dir needs a restore_temp_dir after it.
 */
#include "unit/update/update_test_env.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/files.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace updatetest {

namespace fs = std::filesystem;

namespace {

// The server's folder is a path of the machine that runs it; under wine that machine's
// root is the drive Z:.
fs::path local_path(const std::string& unix_path) {
#ifdef _WIN32
  std::string p = "Z:" + unix_path;
  for (auto& c : p)
    if (c == '/') c = '\\';
  return core::u8path(p);
#else
  return core::u8path(unix_path);
#endif
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

#ifdef _WIN32
std::optional<std::wstring> saved_tmp, saved_temp;
#else
std::optional<std::string> saved_tmpdir;
#endif

}  // namespace

const std::optional<Server>& server() {
  // Evaluated once, on the first call; later changes to the environment have no effect, and a
  // missing variable stays nullopt for the whole run.
  static const std::optional<Server> s = []() -> std::optional<Server> {
    const char* dir = std::getenv("ONDARA_TEST_UPDATE_DIR");
    const char* port = std::getenv("ONDARA_TEST_UPDATE_PORT");
    if (!dir || !port) return std::nullopt;
    Server v;
    v.dir = local_path(dir);
    v.port = std::atoi(port);
    // By name: wine checks a certificate's DNS names only, not its IP addresses.
    v.base = "https://localhost:" + std::to_string(v.port) + "/";
    v.root_pem = slurp(v.dir / "cert.pem");
    return v;
  }();
  return s;
}

int Server::requests(const std::string& path) const {
  std::ifstream in(dir / "requests.log");
  int n = 0;
  // Only a whole-line match counts: "/r1/a" does not count a logged "/r1/a?x=1". The log is read
  // afresh on each call, and a missing one gives 0.
  for (std::string line; std::getline(in, line);) n += line == path;
  return n;
}

void put(const Server& s, const std::string& www_path, const std::string& data) {
  // www_path must be relative, as in "r1/manifest.json": joining a path with a leading slash would
  // discard the folder before it. requests() compares raw log lines instead.
  fs::path p = s.dir / "www" / core::u8path(www_path);
  fs::create_directories(p.parent_path());
  // Whole files only: written beside and renamed, so the server never serves half.
  fs::path tmp = p;
  tmp += ".tmp";
  { std::ofstream(tmp, std::ios::binary) << data; }
  fs::rename(tmp, p);
}

std::string get(const Server& s, const std::string& www_path) { return slurp(s.dir / "www" / core::u8path(www_path)); }
void remove(const Server& s, const std::string& www_path) { fs::remove(s.dir / "www" / core::u8path(www_path)); }
bool exists(const Server& s, const std::string& www_path) { return fs::exists(s.dir / "www" / core::u8path(www_path)); }

int closed_port() {
#ifdef _WIN32
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET fd = socket(AF_INET, SOCK_STREAM, 0);
#else
  int fd = socket(AF_INET, SOCK_STREAM, 0);
#endif
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still zero here, so the system picks a free port; getsockname then tells which.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
#ifdef _WIN32
  closesocket(fd);
#else
  close(fd);
#endif
  return ntohs(a.sin_port);
}

bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last check, for a condition that came true during the final sleep.
  return done();
}

void set_temp_dir(const fs::path& p) {
#ifdef _WIN32
  auto keep = [](const wchar_t* name) -> std::optional<std::wstring> {
    wchar_t buf[1024];
    DWORD n = GetEnvironmentVariableW(name, buf, 1024);
    // Zero means unset or empty; 1024 or more means the value did not fit the buffer.
    if (n == 0 || n >= 1024) return std::nullopt;
    return std::wstring(buf, n);
  };
  // Saved before the overwrite below. A second call without a restore between would save the
  // test's own folder instead.
  saved_tmp = keep(L"TMP");
  saved_temp = keep(L"TEMP");
  SetEnvironmentVariableW(L"TMP", p.wstring().c_str());
  SetEnvironmentVariableW(L"TEMP", p.wstring().c_str());
#else
  if (const char* t = std::getenv("TMPDIR")) saved_tmpdir = t;
  setenv("TMPDIR", p.c_str(), 1);
#endif
}

void restore_temp_dir() {
#ifdef _WIN32
  // A null value deletes the variable, so one that was unset before is unset again.
  SetEnvironmentVariableW(L"TMP", saved_tmp ? saved_tmp->c_str() : nullptr);
  SetEnvironmentVariableW(L"TEMP", saved_temp ? saved_temp->c_str() : nullptr);
#else
  if (saved_tmpdir)
    setenv("TMPDIR", saved_tmpdir->c_str(), 1);
  else
    unsetenv("TMPDIR");
#endif
}

std::string launcher_bytes() {
#ifdef _WIN32
  return slurp(core::u8path(ONDARA_TEST_LAUNCHER));
#else
  // The script writes to a .tmp name and moves it into place, because launcher_report reads the
  // file as soon as it exists.
  return "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$ONDARA_TEST_LAUNCHER_OUT.tmp\"\n"
         "mv \"$ONDARA_TEST_LAUNCHER_OUT.tmp\" \"$ONDARA_TEST_LAUNCHER_OUT\"\n";
#endif
}

std::vector<std::string> launcher_report(const fs::path& out) {
  std::vector<std::string> lines;
  if (!wait_for([&] { return fs::exists(out); })) return lines;
  std::istringstream in(slurp(out));
  for (std::string line; std::getline(in, line);) {
    // Text-mode output on Windows ends lines in "\r\n", and getline strips only the "\n".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace updatetest
