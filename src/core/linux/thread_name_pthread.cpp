#include <pthread.h>

#include <string>

#include "core/thread.h"

namespace core {

void set_current_thread_name(const std::string& name) {
  // The kernel keeps 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace core
