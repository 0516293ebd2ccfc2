/*
 * Runs the shell inside core::guarded_main, whose result becomes the exit code.
 */
#include "core/panic.h"
#include "shell/app_run.h"

int main() {
  return core::guarded_main([] { return shell::run(); });
}
