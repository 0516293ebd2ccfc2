// The journal's hold on Windows is its share mode: the writer lets others read it but
// not write it, so a second writer is refused while the take runs.
#include <windows.h>

#include "core/win32/unique_handle.h"
#include "core/files.h"
#include "core/win32/long_path.h"
#include "core/win32/wide.h"
#include "recording/journal_file.h"

namespace recording {

namespace {

using core::win32::UniqueHandle;

class SharedReadOnlyFile final : public JournalFile {
 public:
  explicit SharedReadOnlyFile(UniqueHandle h) : h_(std::move(h)) {}
  bool append(std::string_view data) override {
    const size_t total = data.size();
    while (!data.empty()) {
      DWORD n = 0;
      const DWORD want = data.size() > 1u << 20 ? DWORD(1u << 20) : DWORD(data.size());
      if (!WriteFile(h_.get(), data.data(), want, &n, nullptr) || n == 0) {
        // No line cut in two: what went in of these bytes comes out again.
        LARGE_INTEGER at;
        at.QuadPart = LONGLONG(size_);
        if (SetFilePointerEx(h_.get(), at, nullptr, FILE_BEGIN)) (void)SetEndOfFile(h_.get());
        return false;
      }
      data.remove_prefix(n);
    }
    size_ += total;
    return true;
  }

 private:
  UniqueHandle h_;
  uint64_t size_ = 0;  // the file is emptied when it is opened
};

bool is_disk_file(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
         !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

}  // namespace

std::unique_ptr<JournalFile> open_journal_file(const std::string& path) {
  const std::wstring w = core::win32::extended_length_path(core::u8path(path));
  UniqueHandle h(CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h || !is_disk_file(h.get()) || !SetEndOfFile(h.get())) return nullptr;
  return std::make_unique<SharedReadOnlyFile>(std::move(h));
}

bool journal_in_use(const std::string& path) {
  const std::wstring w = core::win32::extended_length_path(core::u8path(path));
  // Asking to share reading only is refused while a writer has it open.
  UniqueHandle h(CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return !h && GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace recording
