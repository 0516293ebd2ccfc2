#include <windows.h>

#include <memory>

#include "core/mp4_probe.h"
#include "core/win32/long_path.h"
#include "core/win32/unique_handle.h"

namespace core {

namespace {

class Win32File final : public SharedReadFile {
 public:
  explicit Win32File(core::win32::UniqueHandle h) : h_(std::move(h)) {}

  std::optional<uint64_t> length() override {
    LARGE_INTEGER n;
    if (!GetFileSizeEx(h_.get(), &n)) return std::nullopt;
    return uint64_t(n.QuadPart);
  }
  bool seek(uint64_t offset) override {
    if (offset > uint64_t(INT64_MAX)) return false;
    LARGE_INTEGER d;
    d.QuadPart = LONGLONG(offset);
    return SetFilePointerEx(h_.get(), d, nullptr, FILE_BEGIN) != 0;
  }
  std::optional<uint64_t> position() override {
    LARGE_INTEGER zero{}, now{};
    if (!SetFilePointerEx(h_.get(), zero, &now, FILE_CURRENT)) return std::nullopt;
    return uint64_t(now.QuadPart);
  }
  bool read_exact(uint8_t* buf, size_t n) override {
    while (n > 0) {
      DWORD got = 0;
      DWORD want = n > 0x40000000 ? 0x40000000 : DWORD(n);
      if (!ReadFile(h_.get(), buf, want, &got, nullptr) || got == 0) return false;
      buf += got;
      n -= got;
    }
    return true;
  }

 private:
  core::win32::UniqueHandle h_;
};

}  // namespace

std::unique_ptr<SharedReadFile> open_shared_read(const std::filesystem::path& p, Links links) {
  // A take that ffmpeg is still writing, or that another program renames or deletes,
  // can still be probed.
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (links == Links::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  core::win32::UniqueHandle h(CreateFileW(core::win32::extended_length_path(p).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, flags, nullptr));
  // A pipe or a device opened by a video's name is no file to walk.
  if (!h || GetFileType(h.get()) != FILE_TYPE_DISK) return nullptr;
  // Opened as the link itself, a link (or junction) is seen on the handle and refused.
  BY_HANDLE_FILE_INFORMATION info;
  if (links == Links::Refuse &&
      (!GetFileInformationByHandle(h.get(), &info) ||
       (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))))
    return nullptr;
  return std::make_unique<Win32File>(std::move(h));
}

}  // namespace core
