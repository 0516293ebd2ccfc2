/*
 * Runs a caller's function on a new pthread with a chosen stack size and blocks until it ends,
 * handing an exception thrown there back through a pointer shared with the caller.
 */
#include <pthread.h>

#include <cstring>
#include <memory>

#include "core/os_error.h"
#include "core/thread.h"
#include "shell/stack_thread.h"

namespace shell {

namespace {

struct Job {
  const std::function<void()>* body;
  std::exception_ptr* failure;
  const char* name;
};

// An exception leaving a thread's start routine would end the process, so it is caught here and
// stored for the caller to look at after the join.
void* thread_main(void* arg) {
  auto* job = static_cast<Job*>(arg);
  core::set_current_thread_name(job->name);
  try {
    (*job->body)();
  } catch (...) {
    *job->failure = std::current_exception();
  }
  return nullptr;
}

struct AttrDestroy {
  void operator()(pthread_attr_t* a) const { pthread_attr_destroy(a); }
};

}  // namespace

core::Result<void> run_on_stack_thread(const char* name, size_t stack_bytes, const std::function<void()>& body,
                                       std::exception_ptr& failure) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr)) return core::Err(core::os_error_text(e));
  // From here on every return destroys the attributes; a failed init returns earlier, with nothing
  // to destroy.
  std::unique_ptr<pthread_attr_t, AttrDestroy> owned(&attr);
  if (int e = pthread_attr_setstacksize(&attr, stack_bytes)) return core::Err(core::os_error_text(e));
  Job job{&body, &failure, name};
  pthread_t t;
  if (int e = pthread_create(&t, &attr, thread_main, &job)) return core::Err(core::os_error_text(e));
  // The job lives in this stack frame and points at the caller's arguments, so returning before
  // the thread ends would leave it reading dead memory.
  pthread_join(t, nullptr);
  return {};
}

}  // namespace shell
