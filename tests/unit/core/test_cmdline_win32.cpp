// Windows command lines read back by the system's own parsers: CommandLineToArgvW, and
// the C runtime of a real child started from a folder whose name needs quoting. Also the
// process behaviours only Windows has: the job object that ends the children with the
// program, and taskkill's reach beyond our own jobs.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/files.h"
#include "core/process.h"
#include "core/win32/wide.h"
#include "process_args.h"
#include "support/temp_tree.h"

namespace {

std::vector<std::string> command_line_to_argv(const std::string& line) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(core::win32::to_wide(line).c_str(), &argc);
  if (!argv) return {"<CommandLineToArgvW failed>"};
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.push_back(core::win32::from_wide(argv[i]));
  LocalFree(argv);
  return out;
}

TEST(WindowsCommandLine, CommandLineToArgvWReadsBackEveryArgument) {
  const std::string program = R"(C:\Program Files\Ondara Rec\ondararec.exe)";
  // One at a time, so that a failure names its argument, then all together.
  for (const auto& arg : tricky_args()) {
    auto line = core::build_windows_command_line(program, {"first", arg, "last"});
    EXPECT_EQ(command_line_to_argv(line), (std::vector<std::string>{program, "first", arg, "last"}))
        << "command line: " << line;
  }
  std::vector<std::string> expected{program};
  expected.insert(expected.end(), tricky_args().begin(), tricky_args().end());
  EXPECT_EQ(command_line_to_argv(core::build_windows_command_line(program, tricky_args())), expected);

  // A program path without blanks is left unquoted and still read back whole.
  EXPECT_EQ(command_line_to_argv(core::build_windows_command_line(R"(C:\bin\ffmpeg.exe)", {"-y"})),
            (std::vector<std::string>{R"(C:\bin\ffmpeg.exe)", "-y"}));
}

TEST(WindowsCommandLine, AChildInAFolderWithBlanksReadsBackItsPathAndArguments) {
  testsupport::TempTree t;
  auto dir = t / "Pasta com espaços e ção";
  std::filesystem::create_directories(dir);
  auto exe = dir / "filho.exe";
  std::filesystem::copy_file(core::u8path(ONDARA_PROCESS_CHILD), exe);

  core::SpawnOptions o;
  o.program = exe;
  o.args = {"argv0", "args"};
  o.args.insert(o.args.end(), tricky_args().begin(), tricky_args().end());
  auto r = core::run_capture(o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->status.success());

  auto got = split_nul(r->out);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(core::u8path(got.front()), exe);
  got.erase(got.begin());
  EXPECT_EQ(got, tricky_args());
}

// The child starts a grandchild of its own and ends at once; its job, closed with it,
// ends the grandchild, which would otherwise hold the shared pipe for a minute.
TEST(WindowsProcessTree, ChildrenEndWithTheProgramThatStartedThem) {
  using namespace std::chrono_literals;
  core::SpawnOptions o;
  o.program = core::u8path(ONDARA_PROCESS_CHILD);
  o.args = {"spawn", "60000", "exit", "0"};
  o.out = core::Stdio::pipe();
  auto c = core::spawn(o);
  ASSERT_TRUE(c) << c.error();
  auto out = std::async(std::launch::async, [r = (*c)->take_stdout()] { return r->read_all(); });
  ASSERT_EQ(out.wait_for(20s), std::future_status::ready) << "the grandchild outlived its parent";
  auto text = out.get();
  ASSERT_TRUE(text) << text.error();
  EXPECT_GT(std::stoul(*text), 0u);
  EXPECT_TRUE((*c)->wait()->success());
}

// A grandchild started by a program that is not ours (cmd) sits in no job of the child's
// own, so only taskkill's walk over the child's descendants reaches it. kill() alone
// leaves it running: that is the control.
TEST(WindowsProcessTree, KillTreeReachesAGrandchildThatOurJobsDoNotHold) {
  using namespace std::chrono_literals;
  core::SpawnOptions help;
  help.program = "taskkill";
  help.args = {"/?"};
  auto usage = core::run_capture(help);
  ASSERT_TRUE(usage) << usage.error();
  if (usage->out.find("/T") == std::string::npos)
    GTEST_SKIP() << "this taskkill cannot end a process tree (wine's has no /T); its usage: " << usage->out;

  auto child = std::filesystem::absolute(core::u8path(ONDARA_PROCESS_CHILD));
  for (bool tree : {false, true}) {
    SCOPED_TRACE(tree ? "kill_tree" : "kill");
    core::SpawnOptions o;
    o.program = "cmd";
    o.args = {"/c", core::path_utf8(child), "out", "ready", "sleep", tree ? "60000" : "3000"};
    o.out = core::Stdio::pipe();
    auto c = core::spawn(o);
    ASSERT_TRUE(c) << c.error();
    auto reader = (*c)->take_stdout();
    std::string ready;
    char buf[16];
    while (ready.size() < 5) {
      auto n = reader->read(buf, sizeof buf);
      ASSERT_TRUE(n && *n > 0) << "the grandchild never started";
      ready.append(buf, *n);
    }
    ASSERT_EQ(ready, "ready");

    auto killed = tree ? (*c)->kill_tree() : (*c)->kill();
    ASSERT_TRUE(killed) << killed.error();
    auto rest = std::async(std::launch::async, [&reader] { return reader->read_all(); });
    if (tree) {
      EXPECT_EQ(rest.wait_for(20s), std::future_status::ready) << "the grandchild still holds the pipe";
    } else {
      EXPECT_EQ(rest.wait_for(1500ms), std::future_status::timeout) << "the grandchild ended with its parent";
    }
    rest.wait();
    ASSERT_TRUE((*c)->wait());
  }
}

}  // namespace
