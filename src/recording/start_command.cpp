#include "recording/start_command.h"

#include <memory>

#include "core/poison.h"
#include "core/runtime.h"
#include "recording/capture_watchdog.h"
#include "recording/level_meter.h"
#include "recording/finish.h"
#include "recording/take_claim.h"

namespace recording {

using core::Err;

namespace {

// REC_STARTING for one start. Shared by the command and its blocking job and cleared
// when the last of them lets go, so a command that fails or is dropped while the job
// still runs cannot let a second start in beside it.
struct Starting {
  ~Starting() { REC_STARTING.store(false); }
};

}  // namespace

core::Result<void> start_recording(host::App& app, RecState& state, StartRequest req) {
  req.asked = core::clock().now();
  {
    auto g = state.lock();
    if (!g) return Err(core::kPoisonedLockText);
    if ((**g).has_value()) return Err("Já existe uma gravação em andamento.");
  }
  if (REC_STARTING.exchange(true)) return Err("Já existe uma gravação começando.");
  auto starting = std::make_shared<Starting>();

  if (auto ok = validate_take_path(req.path); !ok) return Err(ok.error());
  if (auto ok = validate_start_request(req); !ok) return Err(ok.error());
  if (auto ok = claim_take(req.path); !ok) return Err(ok.error());
  ClaimRelease claim(req.path);  // a started take's finish releases it
  stop_level_meter_for_recording();

  auto made = core::block_on_pool([req = std::move(req), starting]() mutable {
    auto keep = std::move(starting);  // released when this work ends, whatever happens
    return start_capture_session(req);
  });
  if (!made) return Err(made.error());

  enum class Stored { yes, poisoned, occupied };
  Stored stored = Stored::yes;
  const uint64_t session = made->session;
  const std::vector<std::string> warnings = made->audio_warnings;
  {
    auto g = state.lock();
    if (!g) stored = Stored::poisoned;
    else if ((**g).has_value()) stored = Stored::occupied;  // another start got in first
    else **g = std::move(*made);
  }
  if (stored == Stored::yes) {
    claim.keep();
    start_capture_watchdog(app, session);
    for (const auto& w : warnings) app.emit(kAudioUnavailableEvent, core::json::Json(w));
    return {};
  }
  // A recording that cannot be stored is finished at once, quietly: its take is kept.
  finish_recording(std::move(*made), nullptr);
  return Err(stored == Stored::poisoned ? core::kPoisonedLockText : "Já existe uma gravação em andamento.");
}

}  // namespace recording
