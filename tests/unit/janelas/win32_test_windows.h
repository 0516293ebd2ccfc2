// Real top-level windows for the Windows capture-target tests, owned by a thread that
// pumps their messages.
#pragma once

#include <windows.h>

#include <future>
#include <string>
#include <thread>

namespace testsupport {

class TestWindowThread {
 public:
  TestWindowThread();
  ~TestWindowThread();
  // Runs one command line on the window thread and returns its answer.
  std::string send(const std::string& line);

 private:
  std::thread thread_;
  DWORD thread_id_ = 0;
  HWND control_ = nullptr;
};

}  // namespace testsupport
