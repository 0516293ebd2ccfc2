// A page's command payload: the bridge's JSON reading, every record reader the command
// table binds, and the commands that only look at the program's own state, dispatched
// with the payload as it came.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "export/style.h"
#include "host/headless.h"
#include "janelas/records.h"
#include "shell/app_run.h"
#include "shell/command_binding.h"
#include "shell/dispatch.h"

namespace {

using core::json::Json;

host::HeadlessApp& app() {
  static host::HeadlessApp* a = [] {
    auto* h = new host::HeadlessApp(nullptr, nullptr);
    shell::manage_program_states(h->states());
    return h;
  }();
  return *a;
}

// Answered on the runtime or at once; either way waited for here.
void dispatch(const char* name, const Json& payload) {
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto slot = std::make_shared<Slot>();
  host::Invocation inv{name, host::Payload(payload), host::Responder([slot](bool, const Json&) {
                         std::lock_guard<std::mutex> l(slot->mu);
                         slot->done = true;
                         slot->cv.notify_all();
                       }),
                       &app()};
  if (!shell::dispatch_command(std::move(inv))) __builtin_trap();  // a name of the table
  std::unique_lock<std::mutex> l(slot->mu);
  slot->cv.wait(l, [&] { return slot->done; });
}

template <class T>
void read_each(const Json& payload) {
  if (!payload.is_object()) {
    (void)core::json::read<T>(payload);
    return;
  }
  for (const auto& [key, value] : payload.items()) (void)core::json::read<std::optional<T>>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = core::json::parse_payload(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  const Json& payload = *parsed;
  (void)core::json::dump(payload);

  read_each<shell::PathText>(payload);
  read_each<uint32_t>(payload);
  read_each<int32_t>(payload);
  read_each<uint64_t>(payload);
  read_each<bool>(payload);
  read_each<std::string>(payload);
  read_each<janelas::MonitorGeom>(payload);
  read_each<janelas::Region>(payload);
  read_each<janelas::JanelaAlvo>(payload);
  read_each<exporter::StyleIn>(payload);

  // These read the program's state or the machine without changing either; the
  // others open, write, delete or start programs and are covered by their readers.
  for (const char* name : {"is_recording", "mark_zoom", "mark_holo", "holo_cursor", "cancel_export",
                           "free_space_gb", "pause_recording", "resume_recording", "stop_recording",
                           "monitor_preview", "window_thumb"})
    dispatch(name, payload);
  app().drain();
  return 0;
}
