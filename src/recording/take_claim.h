// A take's name belongs to one recording at a time, across every copy of the program: the
// start makes "{stem}.claim" beside the take with an exclusive create and holds it until
// the finish has ended. A claim whose holder died (a crash, a kill) holds nothing and is
// taken over or swept. Exports mark the take they read, in this process, so that
// nothing deletes a take while anything works on it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace recording {

// "{stem}.claim" beside the take.
std::string claim_path(const std::string& take);

// Claims the take's name for a recording of this process: a refusal sentence when a
// recording (of this process or of another one) holds it, or when the name is too long
// for the file system. A folder where the claim cannot be made at all (it is not there,
// or it cannot be written) is no refusal here: the start itself then says what is wrong.
core::Result<void> claim_take(const std::string& take);
// Ends this process's claim of the take (the finish has ended, or the start failed).
void release_take_claim(const std::string& take);

// Releases the claim of `take` when it goes out of scope.
class ClaimRelease {
 public:
  explicit ClaimRelease(std::string take) : take_(std::move(take)) {}
  ~ClaimRelease() {
    if (!take_.empty()) release_take_claim(take_);
  }
  // The claim outlives this guard: whoever finishes the take releases it.
  void keep() { take_.clear(); }
  ClaimRelease(const ClaimRelease&) = delete;
  ClaimRelease& operator=(const ClaimRelease&) = delete;

 private:
  std::string take_;
};

// An export (or anything else of this process) reading the take: while it lives the take
// counts as in use.
class TakeInUse {
 public:
  explicit TakeInUse(std::string take);
  ~TakeInUse();
  TakeInUse(const TakeInUse&) = delete;
  TakeInUse& operator=(const TakeInUse&) = delete;

 private:
  std::string key_;
};

// Whether the take is being recorded, finished or exported: by this process, or by a
// running copy of the program through its claim.
bool take_in_use(const std::string& take);

// The take that a file of it belongs to: a segment "{stem}.partN.mp4" and a mix under way
// "{take}.muxing.mp4" give their take, any other file itself.
std::string owning_take(const std::string& file);

// Removes the claims in `folder` that no running process holds.
void sweep_stale_claims(const std::string& folder);

// The refusal for a take name longer than the file system allows (counting the longest
// name of the files a take makes beside it); none when it fits.
std::optional<std::string> name_too_long_refusal(const std::string& take);

inline constexpr std::string_view kNameTooLongText =
    "O nome da gravação é longo demais para o sistema de arquivos: escolha um nome mais curto.";
inline constexpr std::string_view kTakeInUseText =
    "Não consegui excluir o vídeo: essa gravação ainda está em uso (gravando, finalizando ou exportando). Tente de "
    "novo quando ela terminar.";

// The platform's side: a claim file made with an exclusive create and held open.
class HeldClaim {
 public:
  virtual ~HeldClaim() = default;  // removes the file, then lets it go
};
enum class ClaimFailure { none, held, name_too_long, other };
struct ClaimAttempt {
  std::unique_ptr<HeldClaim> held;
  ClaimFailure failure = ClaimFailure::none;
};
// Creates the file exclusively and holds it; a file that no running process holds is
// taken over. `held` when another process holds it.
ClaimAttempt hold_claim_file(const std::string& path);
// Whether a running process holds the claim file.
bool claim_file_held(const std::string& path);
// Removes the claim file when nobody holds it.
void remove_claim_file_if_free(const std::string& path);
// A file name's length in the units the file system counts (bytes here, UTF-16 units on
// Windows).
size_t file_name_units(std::string_view utf8_name);
inline constexpr size_t kMaxFileNameUnits = 255;

}  // namespace recording
