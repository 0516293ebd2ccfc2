// Stands in for the installer under wine: writes its own path and its arguments, one a
// line, to the file named by ONDARA_TEST_LAUNCHER_OUT.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  wchar_t out[1024];
  if (!GetEnvironmentVariableW(L"ONDARA_TEST_LAUNCHER_OUT", out, 1024)) return 2;
  std::wstring tmp = std::wstring(out) + L".tmp";
  FILE* f = _wfopen(tmp.c_str(), L"wb");
  if (!f) return 3;
  wchar_t self[1024];
  GetModuleFileNameW(nullptr, self, 1024);
  auto line = [f](const wchar_t* w) {
    char buf[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, buf, sizeof buf, nullptr, nullptr);
    std::fwrite(buf, 1, n > 0 ? size_t(n - 1) : 0, f);
    std::fputc('\n', f);
  };
  line(self);
  for (int i = 1; i < argc; ++i) line(argv[i]);
  std::fclose(f);
  return MoveFileExW(tmp.c_str(), out, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
