#include "shell/app_run.h"

#include <cstdio>

#include "core/panic.h"

namespace shell {

int main_entry(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return core::guarded_main([] {
    std::fprintf(stderr, "OndaraRec 0.4.8\n");
    return 0;
  });
}

}  // namespace shell
