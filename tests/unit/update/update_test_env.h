// The updater tests' side of the loopback HTTPS server, and what differs between the
// platforms: temporary folder, the launcher that stands in for an installer, trust.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace updatetest {

struct Server {
  std::filesystem::path dir;  // the server's folder; files are served from dir/www
  int port = 0;
  std::string base;      // "https://127.0.0.1:{port}/"
  std::string root_pem;  // its self-signed certificate
  // How often the server was asked for this path ("/r1/manifest.json").
  int requests(const std::string& path) const;
};

// None when the tests do not run under with_update_server.sh.
const std::optional<Server>& server();

void put(const Server& s, const std::string& www_path, const std::string& data);
std::string get(const Server& s, const std::string& www_path);
void remove(const Server& s, const std::string& www_path);
bool exists(const Server& s, const std::string& www_path);

// A loopback port on which nothing listens.
int closed_port();

// Polls for up to 30 s.
bool wait_for(const std::function<bool()>& done);

// The system temporary folder, moved for the test and back.
void set_temp_dir(const std::filesystem::path& p);
void restore_temp_dir();

// A program that writes its own path and then each argument, one a line, to the file
// named by ONDARA_TEST_LAUNCHER_OUT.
std::string launcher_bytes();
// Those lines, once the file is there (empty after 30 s without it).
std::vector<std::string> launcher_report(const std::filesystem::path& out);

}  // namespace updatetest
