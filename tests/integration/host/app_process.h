// The program under test as a child process: requests on its standard input, answers
// and the exit status back. Each test gets its own profile folders.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/process.h"

namespace itest {

using core::json::Json;

struct Reply {
  bool ok = false;
  Json value;
};

class AppProcess {
 public:
  // Starts the test program with `args`; its profile lives under `home`. `env` adds
  // variables of the program's own (HOME for its default folder, say).
  AppProcess(const std::filesystem::path& home, std::vector<std::string> args,
             std::vector<std::pair<std::string, std::string>> env = {});
  ~AppProcess();

  Reply request(Json req);
  // Runs BODY as an async function in the page of `label`.
  Reply eval(const std::string& label, const std::string& body);
  // Waits until the page of `label` has loaded with its bridge.
  void wait_ready(const std::string& label);
  core::ExitStatus wait_exit();
  // The program's process id; its web processes are in its process group.
  uint32_t pid() const { return child_->pid(); }
  std::string stderr_text() const;

 private:
  void read_loop();
  void wait_group_gone();
  std::unique_ptr<core::Child> child_;
  std::filesystem::path err_file_;
  std::thread reader_;
  std::mutex mu_;  // guards lines_, closed_
  std::condition_variable cv_;
  std::deque<Json> lines_;
  bool closed_ = false;
  uint64_t next_id_ = 1;
};

}  // namespace itest
