/*
 * Starts the X server and the window client as child processes and talks to them over pipes.
 * XvfbServer learns its display number from the server's output, publishes it in DISPLAY and
 * probes it; failures go into error_, so check ok() before going on. XTestClient throws instead,
 * and trades one command line for one answer line. Build the server first and destroy it last, as
 * the client's windows live on it.
 */
#include "support/x_session.h"

#include <X11/Xlib.h>
#include <stdlib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

// Returns one line without its break. Bytes read beyond it stay in pending, so a reader needs the
// same buffer on each call: after reading "7\n12", it returns "7" and keeps "12". Output that ends
// in mid-line throws.
std::string read_line(core::PipeReader& r, std::string& pending) {
  for (;;) {
    const size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return line;
    }
    char buf[256];
    auto n = r.read(buf, sizeof buf);
    if (!n || *n == 0) throw std::runtime_error("the child closed its output");
    pending.append(buf, *n);
  }
}

}  // namespace

XvfbServer::XvfbServer(int w, int h) {
  core::SpawnOptions o;
  o.program = "Xvfb";
  // -displayfd: the server takes a free display number itself and tells it on stdout.
  o.args = {"-displayfd", "1", "-screen", "0", std::to_string(w) + "x" + std::to_string(h) + "x24",
            "+extension", "RANDR", "+extension", "Composite", "-nolisten", "tcp"};
  o.out = core::Stdio::pipe();
  auto child = core::spawn(o);
  if (!child) {
    error_ = "Xvfb could not be started: " + child.error();
    return;
  }
  server_ = std::move(*child);
  auto out = server_->take_stdout();
  std::string pending;
  std::string number;
  try {
    number = read_line(*out, pending);
  } catch (const std::exception&) {
    error_ = "Xvfb ended before it told its display";
    return;
  }
  const std::string display = ":" + number;
  setenv("DISPLAY", display.c_str(), 1);
  // Opened only to prove that the server accepts connections, then closed again.
  Display* d = XOpenDisplay(display.c_str());
  if (!d) {
    error_ = "Xvfb's display " + display + " does not answer";
    return;
  }
  XCloseDisplay(d);
}

XvfbServer::~XvfbServer() {
  // Null when the spawn failed, and then there is nothing to end.
  if (server_) {
    (void)server_->kill();
    (void)server_->wait();
  }
}

XTestClient::XTestClient() {
  core::SpawnOptions o;
  o.program = JANELAS_X_CLIENT;
  o.in = core::Stdio::pipe();
  o.out = core::Stdio::pipe();
  o.err = core::Stdio::inherit();
  auto child = core::spawn(o);
  if (!child) throw std::runtime_error("the test client could not be started: " + child.error());
  child_ = std::move(*child);
  out_ = child_->take_stdout();
}

XTestClient::~XTestClient() {
  (void)child_->write_stdin("quit\n");
  // Closed before the wait, so a client still reading meets the end of its input rather than both
  // sides waiting.
  child_->close_stdin();
  (void)child_->wait();
}

std::string XTestClient::send(const std::string& line) {
  auto w = child_->write_stdin(line + "\n");
  if (!w) throw std::runtime_error("the test client does not listen: " + w.error());
  return read_line(*out_, pending_);
}

uint64_t XTestClient::open(int x, int y, int w, int h, const std::string& rgb, const std::string& cls,
                           const std::string& title) {
  return std::stoull(send("open " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                          std::to_string(h) + " " + rgb + " " + cls + " " + title));
}

}  // namespace testsupport
