// Child processes, with real children: our own small process_child program (see
// process_child.cpp), started the same way on every system.
#include "core/process.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "core/files.h"
#include "core/os_error.h"
#include "process_args.h"
#include "support/temp_tree.h"

namespace {

using namespace std::chrono_literals;
using core::Child;
using core::SpawnOptions;
using core::Result;
using core::Stdio;
using Clock = std::chrono::steady_clock;

SpawnOptions child_opts(std::vector<std::string> steps) {
  SpawnOptions o;
  o.program = core::u8path(ONDARA_PROCESS_CHILD);
  o.args = std::move(steps);
  return o;
}

std::unique_ptr<Child> start(const SpawnOptions& o) {
  auto c = core::spawn(o);
  if (!c) {
    ADD_FAILURE() << "spawn failed: " << c.error();
    return nullptr;
  }
  return std::move(*c);
}

std::string drain(Child& c) {
  auto r = c.take_stdout();
  if (!r) return "<not piped>";
  auto all = r->read_all();
  return all ? *all : "<read failed: " + all.error() + ">";
}

// Reads the child's stdout on a thread of its own.
std::future<std::string> drain_async(std::unique_ptr<core::PipeReader> r) {
  return std::async(std::launch::async, [r = std::move(r)] {
    auto all = r->read_all();
    return all ? *all : "<read failed: " + all.error() + ">";
  });
}

// The grandchild's id, from the child's "spawn" line; 0 when the output ended first.
unsigned long grandchild_id(core::PipeReader& r) {
  std::string line;
  char ch;
  while (line.find('\n') == std::string::npos) {
    auto n = r.read(&ch, 1);
    if (!n || *n != 1) return 0;
    line.push_back(ch);
  }
  return std::stoul(line);
}

TEST(WindowsQuoting, QuotesOnlyWhatTheParsersWouldSplitOrUnescape) {
  struct Case {
    std::string arg, quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {"a\nb", "\"a\nb\""},
      {R"(a"b)", R"("a\"b")"},
      {R"(")", R"("\"")"},
      {R"(a\)", R"(a\)"},                          // no blank, no quote: backslashes stay as they are
      {R"(\\server\share\)", R"(\\server\share\)"},
      {R"(a b\)", R"("a b\\")"},                   // doubled before the closing quote
      {R"(a\"b)", R"("a\\\"b")"},                  // 2n+1 before a literal quote
      {R"(a\\"b c)", R"("a\\\\\"b c")"},
      {R"(a\b c)", R"("a\b c")"},                  // not before a quote: left alone
      {"ação 🎥", "\"ação 🎥\""},
      {R"(C:\a,b\c;d.mp4)", R"("C:\a,b\c;d.mp4")"},  // Explorer would split here
  };
  for (const auto& c : cases) EXPECT_EQ(core::quote_windows_arg(c.arg), c.quoted) << "argument: " << c.arg;

  EXPECT_EQ(core::build_windows_command_line(R"(C:\Program Files\Ondara\p.exe)", {"-i", "", "a b"}),
            R"("C:\Program Files\Ondara\p.exe" -i "" "a b")");
  EXPECT_EQ(core::build_windows_command_line(R"(C:\bin\ffmpeg.exe)", {}), R"(C:\bin\ffmpeg.exe)");
}

TEST(Process, ArgumentsReachTheChildExactly) {
  auto o = child_opts({"args"});
  o.args.insert(o.args.end(), tricky_args().begin(), tricky_args().end());
  o.out = Stdio::pipe();
  auto c = start(o);
  ASSERT_TRUE(c);
  EXPECT_EQ(split_nul(drain(*c)), tricky_args());
  auto st = c->wait();
  ASSERT_TRUE(st) << st.error();
  EXPECT_TRUE(st->success());
}

TEST(Process, StdinPipeFeedsAChildWhoseOutputIsReadOnAThread) {
  // Larger than any pipe buffer, and every byte value: the write only finishes because
  // the output is drained meanwhile, and nothing is translated on the way.
  std::string payload;
  for (int i = 0; i < (1 << 20); ++i) payload.push_back(char((i * 7 + i / 256) & 0xff));

  auto o = child_opts({"cat"});
  o.in = Stdio::pipe();
  o.out = Stdio::pipe();
  auto c = start(o);
  ASSERT_TRUE(c);
  auto out = drain_async(c->take_stdout());
  auto w = c->write_stdin(payload);
  ASSERT_TRUE(w) << w.error();
  c->close_stdin();
  ASSERT_EQ(out.wait_for(30s), std::future_status::ready);
  std::string got = out.get();
  EXPECT_EQ(got.size(), payload.size());
  EXPECT_TRUE(got == payload);
  auto st = c->wait();
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(st->code, 0);
}

TEST(Process, NullStdinReadsAsAnEmptyStream) {
  auto r = core::run_capture(child_opts({"cat", "out", "done"}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "done");
  EXPECT_TRUE(r->status.success());
}

TEST(Process, ACaptureWithALimitEndsAChildThatHangs) {
  auto quick = core::run_capture(child_opts({"out", "hi"}), 20s);
  ASSERT_TRUE(quick) << quick.error();
  EXPECT_EQ(quick->out, "hi");
  const auto t0 = Clock::now();
  auto hung = core::run_capture(child_opts({"out", "hi", "sleep", "60000"}), 500ms);
  EXPECT_FALSE(hung);
  EXPECT_LT(Clock::now() - t0, 30s);  // ended, not waited for
}

TEST(Process, FileOutputTruncatesOrAppends) {
  testsupport::TempTree t;
  auto log = t.write("saída.log", "old contents that must go\n");

  auto o = child_opts({"out", "one"});
  o.out = Stdio::truncate(log);
  auto c = start(o);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->wait());
  EXPECT_EQ(*core::read_file(log), "one");

  // Two handles on one file, both appending: each write lands at the end.
  o = child_opts({"out", "two", "err", "three", "out", "four"});
  o.out = Stdio::append(log);
  o.err = Stdio::append(log);
  c = start(o);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->wait());
  EXPECT_EQ(*core::read_file(log), "onetwothreefour");

  // Append creates a missing file.
  auto fresh = t / "nova.log";
  o = child_opts({"err", "x"});
  o.err = Stdio::append(fresh);
  c = start(o);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->wait());
  EXPECT_EQ(*core::read_file(fresh), "x");
}

TEST(Process, StandardErrorCanBePipedOrJoinStandardOutput) {
  auto o = child_opts({"out", "to out", "err", "to err"});
  o.out = Stdio::pipe();
  o.err = Stdio::pipe();
  auto c = start(o);
  ASSERT_TRUE(c);
  auto err = drain_async(c->take_stderr());
  EXPECT_EQ(c->take_stderr(), nullptr);  // once only
  EXPECT_EQ(drain(*c), "to out");
  EXPECT_EQ(err.get(), "to err");
  ASSERT_TRUE(c->wait());

  o.err_into_out = true;
  c = start(o);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->take_stderr(), nullptr);
  EXPECT_EQ(drain(*c), "to outto err");
  ASSERT_TRUE(c->wait());

  // Not piped: nothing to take.
  c = start(child_opts({"out", "lost"}));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->take_stdout(), nullptr);
  EXPECT_EQ(c->take_stderr(), nullptr);
  ASSERT_TRUE(c->wait());
}

TEST(Process, ReportsExitCodes) {
  for (int code : {0, 1, 2, 42, 255}) {
    auto r = core::run_capture(child_opts({"out", "hi", "exit", std::to_string(code)}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "hi");
    EXPECT_EQ(r->status.code, code);
    EXPECT_EQ(r->status.success(), code == 0);
  }
}

TEST(Process, WaitForTimesOutThenKillEndsTheChild) {
  auto c = start(child_opts({"sleep", "30000"}));
  ASSERT_TRUE(c);
  auto t0 = Clock::now();
  auto r = c->wait_for(300ms);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_GE(Clock::now() - t0, 290ms);

  ASSERT_TRUE(c->kill());
  auto ended = c->wait_for(10s);
  ASSERT_TRUE(ended) << ended.error();
  ASSERT_TRUE(*ended);
  EXPECT_FALSE((*ended)->success());
  EXPECT_LT(Clock::now() - t0, 10s);

  // Harmless once ended and reaped; the status stays what it was.
  EXPECT_TRUE(c->kill());
  EXPECT_TRUE(c->kill_tree());
  auto again = c->try_wait();
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->code, (*ended)->code);
  EXPECT_EQ((*again)->signal, (*ended)->signal);
}

TEST(Process, TryWaitNeverBlocks) {
  auto sleeper = start(child_opts({"sleep", "30000"}));
  ASSERT_TRUE(sleeper);
  auto t0 = Clock::now();
  auto r = sleeper->try_wait();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_LT(Clock::now() - t0, 200ms);
  ASSERT_TRUE(sleeper->kill());
  ASSERT_TRUE(sleeper->wait());

  // Polled until it reports the end, as a watchdog does.
  auto quick = start(child_opts({"exit", "7"}));
  ASSERT_TRUE(quick);
  std::optional<core::ExitStatus> st;
  for (auto until = Clock::now() + 20s; !st && Clock::now() < until; std::this_thread::sleep_for(5ms)) {
    auto p = quick->try_wait();
    ASSERT_TRUE(p) << p.error();
    st = *p;
  }
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 7);
  EXPECT_EQ(quick->wait()->code, 7);
}

TEST(Process, WaitingAndKillingFromSeveralThreads) {
  auto c = start(child_opts({"sleep", "30000"}));
  ASSERT_TRUE(c);
  std::vector<std::future<std::optional<bool>>> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.push_back(std::async(std::launch::async, [&c] {
      auto st = c->wait();
      return st ? std::optional<bool>(st->success()) : std::nullopt;
    }));
  }
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(c->kill());
  for (auto& w : waiters) {
    ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(w.get(), std::optional<bool>(false));  // ended, and not successfully
  }
}

TEST(Process, RunsInTheGivenFolder) {
  testsupport::TempTree t;
  auto dir = t / "pasta de trabalho ção";
  std::filesystem::create_directories(dir);
  auto o = child_opts({"cwd"});
  o.cwd = dir;
  auto r = core::run_capture(o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(std::filesystem::equivalent(core::u8path(r->out), dir)) << r->out;
}

TEST(Process, SpawnFailureGivesTheSystemsText) {
  // Error 2 is "file not found" on both systems (ENOENT, ERROR_FILE_NOT_FOUND).
  testsupport::TempTree t;
  for (const auto& program : {core::u8path("ondara-no-such-program"), t / "no-such-program.exe"}) {
    SpawnOptions o;
    o.program = program;
    auto c = core::spawn(o);
    ASSERT_FALSE(c) << core::path_utf8(program);
    EXPECT_EQ(c.error(), core::os_error_text(2));
  }
}

TEST(Process, WritingToAnEndedChildIsAnError) {
  auto o = child_opts({"exit", "0"});
  o.in = Stdio::pipe();
  auto c = start(o);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->wait());
  // The broken pipe is a value, not a signal that ends this process. (Under wine the
  // console host of a child started without a window holds its input open for a moment
  // after the child has gone, so the write is repeated until it fails.)
  Result<void> w;
  for (auto until = Clock::now() + 10s; w && Clock::now() < until; std::this_thread::sleep_for(10ms))
    w = c->write_stdin("q");
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().find("(os error "), std::string::npos) << w.error();
}

TEST(Process, ConcurrentSpawnsDoNotInheritEachOthersPipes) {
  // Each round starts a long sleeper whose pipes stay open, and a "cat" that must see the
  // end of its input and of its output. A pipe end that leaked into another thread's
  // sleeper would keep that stream open for as long as the sleeper lives.
  constexpr int kThreads = 6, kRounds = 4;
  std::mutex mu;  // guards sleepers and outputs
  std::vector<std::unique_ptr<Child>> sleepers;
  std::vector<std::future<std::string>> outputs;
  std::atomic<int> unfinished{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        auto so = child_opts({"sleep", "60000"});
        so.in = so.out = so.err = Stdio::pipe();
        auto sleeper = core::spawn(so);
        auto co = child_opts({"cat"});
        co.in = co.out = Stdio::pipe();
        auto cat = core::spawn(co);
        if (!sleeper || !cat) {
          ++unfinished;
          continue;
        }
        auto out = drain_async((*cat)->take_stdout());
        std::string text = "thread " + std::to_string(t) + " round " + std::to_string(round);
        (void)(*cat)->write_stdin(text);
        (*cat)->close_stdin();
        auto st = (*cat)->wait_for(10s);
        if (!st || !*st) {
          ++unfinished;
          (void)(*cat)->kill();
        }
        std::lock_guard lock(mu);
        sleepers.push_back(std::move(*sleeper));
        outputs.push_back(std::move(out));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(unfinished.load(), 0) << "a cat never saw the end of its input";

  auto deadline = Clock::now() + 20s;
  int open_outputs = 0;
  for (auto& f : outputs)
    if (f.wait_until(deadline) != std::future_status::ready) ++open_outputs;
  EXPECT_EQ(open_outputs, 0) << "a cat's output stayed open after it ended";

  for (auto& s : sleepers) {
    EXPECT_TRUE(s->kill());
    EXPECT_TRUE(s->wait());
  }
  int matched = 0;
  for (auto& f : outputs) matched += f.get().rfind("thread ", 0) == 0;
  EXPECT_EQ(matched, kThreads * kRounds);
}

TEST(Process, KillTreeEndsAGrandchild) {
  // The grandchild shares the child's standard output, so that pipe reaches its end
  // only when both are gone.
  auto o = child_opts({"spawn", "60000", "sleep", "60000"});
  o.out = Stdio::pipe();
  o.own_process_group = true;
  auto c = start(o);
  ASSERT_TRUE(c);
  auto reader = c->take_stdout();
  ASSERT_GT(grandchild_id(*reader), 0u) << "the child ended before starting its grandchild";

  auto killed = c->kill_tree();
  ASSERT_TRUE(killed) << killed.error();
  auto rest = drain_async(std::move(reader));
  EXPECT_EQ(rest.wait_for(20s), std::future_status::ready) << "the grandchild still holds the pipe";
  auto st = c->wait_for(20s);
  ASSERT_TRUE(st && *st);
  EXPECT_FALSE((*st)->success());
}

// The capture asks to keep pace with the screen: beside busy programs it must not be
// one more thread among theirs.
TEST(Process, AChildThatKeepsPaceIsScheduledApart) {
  for (bool keep : {false, true}) {
    auto o = child_opts({"sleep", "60000"});
    o.keep_pace = keep;
    auto c = start(o);
    ASSERT_TRUE(c);
#ifdef _WIN32
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, c->pid());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetPriorityClass(h) == ABOVE_NORMAL_PRIORITY_CLASS, keep);
    CloseHandle(h);
#else
    // A session of its own is a group of its own for the scheduler.
    EXPECT_EQ(getsid(pid_t(c->pid())) == pid_t(c->pid()), keep);
#endif
    ASSERT_TRUE(c->kill());
    (void)c->wait_for(20s);
  }
}

// A child must not outlive the program, however the program ends: here it is killed
// outright. The grandchild was started from a thread that had ended long before, as a
// pool thread may, and must live on until then.
TEST(Process, ChildrenEndWithTheProgramNotWithTheThreadThatStartedThem) {
  auto o = child_opts({"spawn-thread", "60000", "close-out", "sleep", "60000"});
  o.out = Stdio::pipe();
  auto c = start(o);
  ASSERT_TRUE(c);
  auto reader = c->take_stdout();
  ASSERT_GT(grandchild_id(*reader), 0u) << "the child ended before starting its grandchild";
  // The child has closed its standard output; the grandchild holds it still, so that
  // pipe reaches its end only when the grandchild is gone.
  auto rest = drain_async(std::move(reader));
  EXPECT_EQ(rest.wait_for(1s), std::future_status::timeout) << "the grandchild ended with the thread that started it";
  ASSERT_TRUE(c->kill());
  ASSERT_TRUE(c->wait());
  EXPECT_EQ(rest.wait_for(20s), std::future_status::ready) << "the grandchild outlived the program";
}

}  // namespace
