#include "shell/app_run.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "context/app_context.h"
#include "core/panic.h"
#include "host/bridge.h"
#include "ondara_atualiza/atualizacao.h"
#include "recording/capture_start.h"
#include "recording/finish.h"
#include "recording/rec_state.h"
#include "shell/dispatch.h"
#include "shell/setup_app.h"
#include "shell/stack_thread.h"

namespace shell {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

host::AppContext build_context_on_its_thread() {
  std::optional<host::AppContext> ctx;
  std::exception_ptr failure;
  auto started = run_on_stack_thread(
      "context::build", kContextStack,
      [&] { ctx.emplace(context::app_context_thread(context::embedded_assets())); }, failure);
  if (!started) core::panic("unable to create thread with 8MiB stack: " + started.error());
  if (failure || !ctx) {
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (...) {
        std::fprintf(stderr, "panicked in context::build: %s\n", core::current_exception_text().c_str());
      }
    }
    core::die_with_panic("the generated application context panicked during its creation");
  }
  return std::move(*ctx);
}

}  // namespace

void manage_program_states(host::StateRegistry& states) {
  states.manage(std::make_shared<recording::RecState>());
  states.manage(std::make_shared<ondara_atualiza::Atualizacao>());
}

int run(const Extension& extend) {
  host::Builder builder;
  // Links that would open a new window go to the system's handler.
  builder.plugin({"opener", std::string(host::opener_script()), nullptr});
  builder.plugin({"dialog", "", nullptr});
  // No shortcut of our own: the main page registers the user's.
  builder.plugin({"global-shortcut", "", nullptr});
  // Configured from the context's "updater" settings when a check runs.
  builder.plugin({"updater", "", nullptr});

  builder.manage_with(manage_program_states);
  builder.invoke_handler(dispatch_command);
  SetupDeps deps{app_icon_png(), recording::finish_before_quit, [] { return ondara_atualiza::started_in_tray(); }};
  builder.setup([deps](host::App& app) { return setup_app(app, deps); });
  builder.on_window_event(on_main_window_event);
  if (extend) extend(builder);

  host::AppContext ctx = build_context_on_its_thread();

  auto backend = host::make_desktop_backend();
  if (!backend) core::panic("error while running the application: " + backend.error());
  // Only now: the desktop backend sets the environment its children inherit, and a
  // variable set while another thread reads the environment (a probe starting ffmpeg,
  // the sound server's client) can take that thread down.
  recording::warm_capture_probes();
  return builder.run(std::move(ctx), std::move(*backend));
}

}  // namespace shell
