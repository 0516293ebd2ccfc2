// A private X server for the tests (Xvfb with RandR and Composite, on a display
// number it picks itself) and the test client that opens windows on it.
#pragma once

#include <memory>
#include <string>

#include "core/process.h"

namespace testsupport {

class XvfbServer {
 public:
  // Starts Xvfb with one screen of w × h × 24 and points DISPLAY at it; `ok()` is
  // false (with `error()`) when it could not be started.
  XvfbServer(int w, int h);
  ~XvfbServer();
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<core::Child> server_;
  std::string error_;
};

class XTestClient {
 public:
  XTestClient();
  ~XTestClient();
  // Sends one command line and returns the client's answer line.
  std::string send(const std::string& line);
  uint64_t open(int x, int y, int w, int h, const std::string& rgb, const std::string& cls, const std::string& title);

 private:
  std::unique_ptr<core::Child> child_;
  std::unique_ptr<core::PipeReader> out_;
  std::string pending_;
};

}  // namespace testsupport
