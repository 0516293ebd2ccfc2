// The extended-length form of a long path for the system's file calls. Without it a
// call refuses a path past MAX_PATH (248 characters for a folder) unless the user has
// turned long paths on for the whole system; the manifest's longPathAware only takes
// effect where that is on. Only for code under win32/.
#pragma once

#include <filesystem>
#include <string>

namespace core::win32 {

// Room for a folder's 8.3 file name below it, as CreateDirectoryW counts.
inline constexpr size_t kShortPathLimit = 248;

// "\\?\C:\…" or "\\?\UNC\server\share\…" for an absolute path of kShortPathLimit
// characters or more; shorter, relative or already extended paths as they are. The
// extended form is taken literally by the system, so it is normalised here first
// (separators, "." and "..").
inline std::wstring extended_length_path(const std::filesystem::path& p) {
  const std::wstring& w = p.native();
  if (w.size() < kShortPathLimit) return w;
  auto sep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (w.size() >= 4 && sep(w[0]) && sep(w[1]) && (w[2] == L'?' || w[2] == L'.') && sep(w[3])) return w;
  const bool drive = w.size() >= 3 && ((w[0] >= L'A' && w[0] <= L'Z') || (w[0] >= L'a' && w[0] <= L'z')) &&
                     w[1] == L':' && sep(w[2]);
  const bool share = w.size() >= 3 && sep(w[0]) && sep(w[1]) && !sep(w[2]);
  if (!drive && !share) return w;
  std::wstring n = p.lexically_normal().make_preferred().native();
  if (drive) return L"\\\\?\\" + n;
  // The standard library may keep one or both of a share's leading separators.
  return L"\\\\?\\UNC\\" + n.substr(n.find_first_not_of(L'\\'));
}

}  // namespace core::win32
