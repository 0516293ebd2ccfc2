// The gate a standby capture waits at, on each system's own kind of pipe, with a child
// that reads its graph from the gate's path as ffmpeg does.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/files.h"
#include "core/process.h"
#include "recording/capture_gate.h"

namespace {

std::unique_ptr<core::Child> reader_of(const recording::CaptureGate& gate) {
  core::SpawnOptions o;
  o.program = core::u8path(ONDARA_PROCESS_CHILD);
  o.args = {"read", core::path_utf8(gate.path())};
  o.out = core::Stdio::pipe();
  auto child = core::spawn(o);
  EXPECT_TRUE(child.ok()) << (child.ok() ? std::string() : child.error());
  return child.ok() ? std::move(*child) : nullptr;
}

std::string all_of(core::Child& child) {
  auto out = child.take_stdout();
  std::string got;
  char buf[4096];
  for (;;) {
    auto r = out->read(buf, sizeof buf);
    if (!r || *r == 0) break;
    got.append(buf, *r);
  }
  return got;
}

}  // namespace

TEST(CaptureGate, TheWaitingChildGetsTheGraphOnlyWhenTheGateOpens) {
  auto gate = recording::make_capture_gate();
  ASSERT_TRUE(gate) << "this system has a gate";
  auto child = reader_of(*gate);
  ASSERT_TRUE(child);
  // It waits: nothing comes through and it does not end.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto st = child->try_wait();
  ASSERT_TRUE(st.ok());
  EXPECT_FALSE(st->has_value()) << "the reader waits at the gate";
  const std::string graph = "[0:v]format=bgra[v];\n" + std::string(70000, 'x');  // more than one pipe buffer
  EXPECT_TRUE(gate->open(graph, *child));
  EXPECT_EQ(all_of(*child), graph);
  auto end = child->wait();
  ASSERT_TRUE(end.ok());
  EXPECT_TRUE(end->success());
}

TEST(CaptureGate, AChildThatEndedIsNotWaitedFor) {
  auto gate = recording::make_capture_gate();
  ASSERT_TRUE(gate);
  core::SpawnOptions o;
  o.program = core::u8path(ONDARA_PROCESS_CHILD);
  o.args = {"exit", "3"};
  auto child = core::spawn(o);
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE((*child)->wait().ok());
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(gate->open("[0:v]null", **child));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(4)) << "well inside the gate's bound";
}
