/*
 * Runs a caller's function on a new Win32 thread with a chosen stack reservation and blocks until
 * it ends, handing an exception thrown there back through a pointer shared with the caller.
 */
#include <windows.h>

#include "core/os_error.h"
#include "core/thread.h"
#include "core/win32/unique_handle.h"
#include "shell/stack_thread.h"

namespace shell {

namespace {

struct Job {
  const std::function<void()>* body;
  std::exception_ptr* failure;
  const char* name;
};

// No exception may leave a thread's entry function, so one thrown by the body is stored for the
// caller instead.
DWORD WINAPI thread_main(LPVOID arg) {
  auto* job = static_cast<Job*>(arg);
  core::set_current_thread_name(job->name);
  try {
    (*job->body)();
  } catch (...) {
    *job->failure = std::current_exception();
  }
  return 0;
}

}  // namespace

core::Result<void> run_on_stack_thread(const char* name, size_t stack_bytes, const std::function<void()>& body,
                                       std::exception_ptr& failure) {
  Job job{&body, &failure, name};
  // The size is the stack's reservation, as the thread would get from its image header.
  core::win32::UniqueHandle t(
      CreateThread(nullptr, stack_bytes, thread_main, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!t) return core::Err(core::os_error_text(int(GetLastError())));
  // The thread reads the job from this stack frame, so the wait has no time limit: an early return
  // would pull the job away under it.
  WaitForSingleObject(t.get(), INFINITE);
  return {};
}

}  // namespace shell
