// A claim on Windows: the file made with CREATE_NEW, held open without sharing writes and
// marked delete-on-close, so it goes with its handle however the process ends. A file
// that nobody holds (copied back, or left by a file system that kept it) opens and is
// taken over.
#include <windows.h>

#include "core/win32/unique_handle.h"
#include "core/win32/wide.h"
#include "recording/take_claim.h"

namespace recording {

namespace {

using core::win32::UniqueHandle;

class DeleteOnCloseClaim final : public HeldClaim {
 public:
  explicit DeleteOnCloseClaim(UniqueHandle h) : h_(std::move(h)) {}

 private:
  UniqueHandle h_;
};

HANDLE open_claim(const std::wstring& w, DWORD disposition) {
  return CreateFileW(w.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

ClaimAttempt hold_claim_file(const std::string& path) {
  ClaimAttempt a;
  const std::wstring w = core::win32::to_wide(path);
  for (int attempt = 0; attempt < 8; ++attempt) {
    UniqueHandle h(open_claim(w, CREATE_NEW));
    DWORD err = h ? ERROR_SUCCESS : GetLastError();
    if (!h && err == ERROR_FILE_EXISTS) {
      h = UniqueHandle(open_claim(w, OPEN_EXISTING));
      err = h ? ERROR_SUCCESS : GetLastError();
      if (!h && err == ERROR_FILE_NOT_FOUND) continue;  // released between the two opens
    }
    if (h) {
      a.held = std::make_unique<DeleteOnCloseClaim>(std::move(h));
      return a;
    }
    if (err == ERROR_SHARING_VIOLATION) a.failure = ClaimFailure::held;
    else if (err == ERROR_ACCESS_DENIED && attempt < 7) { Sleep(20); continue; }  // being deleted
    else if (err == ERROR_FILENAME_EXCED_RANGE) a.failure = ClaimFailure::name_too_long;
    else a.failure = ClaimFailure::other;
    return a;
  }
  a.failure = ClaimFailure::held;
  return a;
}

bool claim_file_held(const std::string& path) {
  const std::wstring w = core::win32::to_wide(path);
  // Asking to share reading only is refused while a holder has it open for writing.
  UniqueHandle h(CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return !h && GetLastError() == ERROR_SHARING_VIOLATION;
}

void remove_claim_file_if_free(const std::string& path) {
  // Held, it does not open; free, it goes when this handle closes.
  UniqueHandle h(open_claim(core::win32::to_wide(path), OPEN_EXISTING));
}

size_t file_name_units(std::string_view utf8_name) { return core::win32::to_wide(std::string(utf8_name)).size(); }

}  // namespace recording
