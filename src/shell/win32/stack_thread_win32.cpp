#include <windows.h>

#include <memory>

#include "core/os_error.h"
#include "shell/stack_thread.h"

namespace shell {

namespace {

struct Job {
  const std::function<void()>* body;
  std::exception_ptr* failure;
};

DWORD WINAPI thread_main(LPVOID arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    (*job->body)();
  } catch (...) {
    *job->failure = std::current_exception();
  }
  return 0;
}

struct HandleClose {
  void operator()(HANDLE h) const {
    if (h) CloseHandle(h);
  }
};

}  // namespace

core::Result<void> run_on_stack_thread(const char*, size_t stack_bytes, const std::function<void()>& body,
                                       std::exception_ptr& failure) {
  Job job{&body, &failure};
  // The size is the stack's reservation, as the thread would get from its image header.
  std::unique_ptr<void, HandleClose> t(
      CreateThread(nullptr, stack_bytes, thread_main, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!t) return core::Err(core::os_error_text(int(GetLastError())));
  WaitForSingleObject(t.get(), INFINITE);
  return {};
}

}  // namespace shell
