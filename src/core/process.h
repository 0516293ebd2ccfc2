// Child processes. Every program the system starts goes through here: an argument
// vector (never a shell string), explicit standard streams, no console window on
// Windows, and on Windows a job object that ends every child with the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace core {

struct Stdio {
  enum class Kind { Null, Pipe, Inherit, FileTruncate, FileAppend };
  Kind kind = Kind::Null;
  std::filesystem::path file;  // for the two file kinds (as standard input: read, must exist)

  static Stdio null() { return {Kind::Null, {}}; }
  static Stdio pipe() { return {Kind::Pipe, {}}; }
  static Stdio inherit() { return {Kind::Inherit, {}}; }
  static Stdio truncate(std::filesystem::path p) { return {Kind::FileTruncate, std::move(p)}; }
  static Stdio append(std::filesystem::path p) { return {Kind::FileAppend, std::move(p)}; }
};

struct SpawnOptions {
  std::filesystem::path program;  // a bare name is looked up on the search path
  std::vector<std::string> args;  // without argv[0]
  Stdio in = Stdio::null();
  Stdio out = Stdio::null();
  Stdio err = Stdio::null();
  // Standard error goes wherever standard output goes (as "2>&1"); `err` is then unused.
  bool err_into_out = false;
  std::optional<std::filesystem::path> cwd;
  // POSIX: the child leads a new process group, so kill_tree() reaches its descendants.
  bool own_process_group = false;
  // A child that must keep pace with the screen (the capture). POSIX: it leads a session
  // of its own (and so a process group), which the kernel's automatic group scheduling
  // shares the processor with as a whole, so busy programs in the user's session cannot
  // starve it. Windows: its priority class is above normal, which any user may ask.
  bool keep_pace = false;
  // Windows: false only for "explorer", which is started with no creation flags.
  bool no_window = true;
  // Windows: whether the child joins the job that ends children with the program. The
  // opener hands files to the user's own programs, which must outlive us.
  bool end_with_program = true;
};

struct ExitStatus {
  std::optional<int> code;  // none when ended by a signal
  int signal = 0;
  bool success() const { return code && *code == 0; }
};

// The read end of a child's output pipe. Blocking reads; meant to be drained on a
// thread of the caller's own.
class PipeReader {
 public:
  virtual ~PipeReader() = default;
  // Up to n bytes; 0 at end of stream; an error text on failure.
  virtual Result<size_t> read(char* buf, size_t n) = 0;
  // Reads until end of stream.
  Result<std::string> read_all();
};

// wait, try_wait, wait_for, kill and kill_tree may be called from several threads at
// once; standard input and the take_ calls belong to one thread at a time.
class Child {
 public:
  virtual ~Child() = default;  // closes handles; does not kill or wait

  virtual uint32_t pid() const = 0;
  virtual Result<void> write_stdin(std::string_view data) = 0;
  virtual void close_stdin() = 0;
  // The child's stdout or stderr pipe, once; null when not piped or already taken.
  virtual std::unique_ptr<PipeReader> take_stdout() = 0;
  virtual std::unique_ptr<PipeReader> take_stderr() = 0;

  // Never blocks: the status once the child has ended, else none.
  virtual Result<std::optional<ExitStatus>> try_wait() = 0;
  virtual Result<ExitStatus> wait() = 0;
  // Waits at most `timeout`; none when the child still runs.
  virtual Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout) = 0;
  // Ends the child at once (SIGKILL / TerminateProcess). Harmless after it has ended.
  virtual Result<void> kill() = 0;
  // Ends the child and everything it started: its process group on POSIX (needs
  // own_process_group), "taskkill /T /F" on the child's id on Windows, held while the
  // child's own handle is still open so the id cannot have been reused.
  virtual Result<void> kill_tree() = 0;
};

// The error text is the system's own description (see core/os_error.h).
Result<std::unique_ptr<Child>> spawn(const SpawnOptions& opts);

// Runs to the end and collects stdout (stderr to null unless piped into stdout by the
// caller's options: err_into_out, or err = Stdio::pipe(), which here means the same).
struct Output {
  ExitStatus status;
  std::string out;
};
// With a limit, a child still running when it has passed is ended and the answer is
// an error: for programs that may hang (a stuck driver under ffmpeg).
// `watch`, when given, is handed the child once it runs (true) and again before the
// answer (false), so that another thread may end it meanwhile: a cancel.
using ChildWatch = std::function<void(const std::shared_ptr<Child>& child, bool running)>;
Result<Output> run_capture(SpawnOptions opts, std::optional<std::chrono::milliseconds> limit = std::nullopt,
                           const ChildWatch& watch = {});

// Physical memory free for new processes (what they can take without paging others
// out), when the system says.
std::optional<uint64_t> available_memory_bytes();

// Windows command-line quoting that CommandLineToArgvW (and the C runtime) read back
// exactly: blanks, tabs, quotes and trailing backslashes. Portable so it is testable
// everywhere.
std::string quote_windows_arg(std::string_view arg);
std::string build_windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace core
