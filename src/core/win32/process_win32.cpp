// Child processes on Windows: CreateProcessW with an explicit list of the handles the
// child inherits, so a spawn on another thread never inherits this spawn's pipes, and a
// job object that ends every child when this process ends, however it ends.
#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/os_error.h"
#include "core/process.h"
#include "core/win32/unique_handle.h"
#include "core/win32/wide.h"

namespace core {
namespace {

using Handle = win32::UniqueHandle;

Err win_err(DWORD code) { return Err(os_error_text(int(code))); }
Err last_err() { return win_err(GetLastError()); }

// Every child is put in this job. Its one handle is never closed by us: the system
// closes it when this process ends, and the job then ends every child still running.
HANDLE process_job() {
  static const HANDLE job = [] {
    win32::UniqueHandle h(CreateJobObjectW(nullptr, nullptr));
    if (!h) return HANDLE(nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(h.get(), JobObjectExtendedLimitInformation, &info, sizeof info)) return HANDLE(nullptr);
    return h.release();
  }();
  return job;
}

Result<Handle> open_file(const wchar_t* name, DWORD access, DWORD disposition) {
  // Shared for reading, writing and deleting: a log can be read, or removed, while the
  // child still writes it.
  HANDLE h = CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_err();
  return Handle(h);
}

Result<Handle> open_null(bool is_input) {
  return open_file(L"NUL", is_input ? GENERIC_READ : GENERIC_WRITE, OPEN_EXISTING);
}

// One standard stream: the handle the child gets (never null) and, for a pipe, the end
// this process keeps. All are created non-inheritable.
struct Stream {
  Handle child;
  Handle parent;
};

Result<Stream> open_stream(const Stdio& s, DWORD std_id, bool is_input) {
  Stream st;
  switch (s.kind) {
    case Stdio::Kind::Inherit: {
      HANDLE own = GetStdHandle(std_id);
      HANDLE dup = nullptr;
      if (own && own != INVALID_HANDLE_VALUE &&
          DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        st.child = Handle(dup);
        return st;
      }
      // A program without a console has no stream to pass on; the null device stands in.
      [[fallthrough]];
    }
    case Stdio::Kind::Null: {
      auto h = open_null(is_input);
      if (!h) return Err(h.error());
      st.child = std::move(*h);
      return st;
    }
    case Stdio::Kind::Pipe: {
      HANDLE rd = nullptr, wr = nullptr;
      if (!CreatePipe(&rd, &wr, nullptr, 64 * 1024)) return last_err();
      Handle r(rd), w(wr);
      st.child = is_input ? std::move(r) : std::move(w);
      st.parent = is_input ? std::move(w) : std::move(r);
      return st;
    }
    case Stdio::Kind::FileTruncate:
    case Stdio::Kind::FileAppend: {
      Result<Handle> h = is_input ? open_file(s.file.c_str(), GENERIC_READ, OPEN_EXISTING)
                         : s.kind == Stdio::Kind::FileTruncate
                             ? open_file(s.file.c_str(), GENERIC_WRITE, CREATE_ALWAYS)
                             // Append-only access: every write lands at the end, also
                             // when someone else writes the file meanwhile.
                             : open_file(s.file.c_str(), FILE_GENERIC_WRITE & ~FILE_WRITE_DATA, OPEN_ALWAYS);
      if (!h) return Err(h.error());
      st.child = std::move(*h);
      return st;
    }
  }
  return win_err(ERROR_INVALID_PARAMETER);
}

// A bare name is looked up on PATH, trying ".exe"; anything with a folder is used as given.
Result<std::wstring> resolve_program(const std::filesystem::path& program) {
  if (program.has_parent_path() || program.has_root_path()) return program.native();
  std::wstring search(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
  if (search.empty()) return win_err(ERROR_FILE_NOT_FOUND);
  search.resize(GetEnvironmentVariableW(L"PATH", search.data(), DWORD(search.size())));
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = SearchPathW(search.c_str(), program.c_str(), L".exe", DWORD(found.size()), found.data(), nullptr);
    if (n == 0) return last_err();
    if (n < found.size()) {
      found.resize(n);
      return found;
    }
    found.resize(n);
  }
}

class HandleReader final : public PipeReader {
 public:
  explicit HandleReader(Handle h) : h_(std::move(h)) {}
  Result<size_t> read(char* buf, size_t n) override {
    DWORD got = 0;
    if (ReadFile(h_.get(), buf, DWORD(std::min<size_t>(n, MAXDWORD)), &got, nullptr)) return size_t(got);
    DWORD e = GetLastError();
    // The writer's end was closed: the end of the stream.
    if (e == ERROR_BROKEN_PIPE) return size_t(0);
    return win_err(e);
  }

 private:
  Handle h_;
};

class Win32Child final : public Child {
 public:
  Win32Child(Handle process, DWORD pid, Handle in, Handle out, Handle err)
      : process_(std::move(process)), pid_(pid), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)) {}

  uint32_t pid() const override { return pid_; }

  Result<void> write_stdin(std::string_view data) override {
    if (!in_) return win_err(ERROR_INVALID_HANDLE);
    while (!data.empty()) {
      DWORD put = 0;
      if (!WriteFile(in_.get(), data.data(), DWORD(std::min<size_t>(data.size(), MAXDWORD)), &put, nullptr))
        return last_err();
      data.remove_prefix(put);
    }
    return {};
  }

  void close_stdin() override { in_.reset(); }

  std::unique_ptr<PipeReader> take_stdout() override { return take(out_); }
  std::unique_ptr<PipeReader> take_stderr() override { return take(err_); }

  Result<std::optional<ExitStatus>> try_wait() override { return wait_ms(0); }

  Result<ExitStatus> wait() override {
    auto r = wait_ms(INFINITE);
    if (!r) return Err(r.error());
    return **r;
  }

  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout) override {
    auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1);
    return wait_ms(DWORD(ms));
  }

  Result<void> kill() override {
    if (WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return {};
    if (!TerminateProcess(process_.get(), 1)) {
      DWORD e = GetLastError();
      // Refused because it ended meanwhile.
      if (WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return {};
      return win_err(e);
    }
    return {};
  }

  Result<void> kill_tree() override {
    if (WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return {};
    // taskkill finds the descendants from the child, so the child is ended last. Our
    // open handle keeps its id from being given to another process meanwhile.
    SpawnOptions tk;
    tk.program = L"taskkill";
    tk.args = {"/PID", std::to_string(pid_), "/T", "/F"};
    Result<void> done;
    if (auto c = spawn(tk); !c) {
      done = Err(c.error());
    } else if (auto w = (*c)->wait(); !w) {
      done = Err(w.error());
    }
    auto killed = kill();
    return done.ok() ? killed : done;
  }

 private:
  static std::unique_ptr<PipeReader> take(Handle& h) {
    if (!h) return nullptr;
    return std::make_unique<HandleReader>(std::move(h));
  }

  Result<std::optional<ExitStatus>> wait_ms(DWORD ms) {
    switch (WaitForSingleObject(process_.get(), ms)) {
      case WAIT_OBJECT_0: {
        DWORD code = 0;
        if (!GetExitCodeProcess(process_.get(), &code)) return last_err();
        ExitStatus s;
        s.code = int(code);
        return std::optional<ExitStatus>(s);
      }
      case WAIT_TIMEOUT:
        return std::optional<ExitStatus>{};
      default:
        return last_err();
    }
  }

  Handle process_;
  const DWORD pid_;
  Handle in_, out_, err_;
};

class AttributeList {
 public:
  // One attribute: the handle list.
  Result<void> init() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buf_.resize(size);
    if (!InitializeProcThreadAttributeList(get(), 1, 0, &size)) return last_err();
    ready_ = true;
    return {};
  }
  ~AttributeList() {
    if (ready_) DeleteProcThreadAttributeList(get());
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data()); }

 private:
  std::vector<void*> buf_;  // pointer-aligned storage
  bool ready_ = false;
};

}  // namespace

Result<std::unique_ptr<Child>> spawn(const SpawnOptions& opts) {
  auto program = resolve_program(opts.program);
  if (!program) return Err(program.error());

  auto in = open_stream(opts.in, STD_INPUT_HANDLE, true);
  if (!in) return Err(in.error());
  auto out = open_stream(opts.out, STD_OUTPUT_HANDLE, false);
  if (!out) return Err(out.error());
  Result<Stream> err = Stream{};
  if (opts.err_into_out) {
    HANDLE dup = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), out->child.get(), GetCurrentProcess(), &dup, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      return last_err();
    err->child = Handle(dup);
  } else {
    err = open_stream(opts.err, STD_ERROR_HANDLE, false);
    if (!err) return Err(err.error());
  }

  // Only the child's three handles become inheritable, and only for this call; the
  // list keeps the child from inheriting any other handle that happens to be.
  HANDLE inherited[3] = {in->child.get(), out->child.get(), err->child.get()};
  for (HANDLE h : inherited) {
    if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return last_err();
  }
  AttributeList attrs;
  if (auto r = attrs.init(); !r) return Err(r.error());
  if (!UpdateProcThreadAttribute(attrs.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                 nullptr, nullptr))
    return last_err();

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = inherited[0];
  si.StartupInfo.hStdOutput = inherited[1];
  si.StartupInfo.hStdError = inherited[2];
  si.lpAttributeList = attrs.get();

  // Suspended until it is in the job, so nothing it starts can escape the job.
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  if (opts.end_with_program) flags |= CREATE_SUSPENDED;
  if (opts.no_window) flags |= CREATE_NO_WINDOW;

  std::wstring cmdline = win32::to_wide(build_windows_command_line(win32::from_wide(*program), opts.args));
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program->c_str(), cmdline.data(), nullptr, nullptr, TRUE, flags, nullptr,
                      opts.cwd ? opts.cwd->c_str() : nullptr, &si.StartupInfo, &pi))
    return last_err();
  Handle process(pi.hProcess), thread(pi.hThread);
  // Asked of the process itself rather than as a creation flag, which not every system
  // honours; a refusal leaves it at the normal class.
  if (opts.keep_pace) (void)SetPriorityClass(process.get(), ABOVE_NORMAL_PRIORITY_CLASS);

  // A failed assignment (a job we may not nest in, or wine) still lets the child run.
  if (!opts.end_with_program) {
    return std::unique_ptr<Child>(std::make_unique<Win32Child>(std::move(process), pi.dwProcessId,
                                                               std::move(in->parent), std::move(out->parent),
                                                               std::move(err->parent)));
  }
  if (HANDLE job = process_job()) AssignProcessToJobObject(job, process.get());
  if (ResumeThread(thread.get()) == DWORD(-1)) {
    auto e = last_err();
    TerminateProcess(process.get(), 1);
    return e;
  }

  // The child's ends close here with `in`, `out` and `err`; the parent's ends move on.
  return std::unique_ptr<Child>(std::make_unique<Win32Child>(std::move(process), pi.dwProcessId,
                                                             std::move(in->parent), std::move(out->parent),
                                                             std::move(err->parent)));
}

std::optional<uint64_t> available_memory_bytes() {
  MEMORYSTATUSEX m{};
  m.dwLength = sizeof m;
  if (!GlobalMemoryStatusEx(&m)) return std::nullopt;
  return uint64_t(m.ullAvailPhys);
}

}  // namespace core
