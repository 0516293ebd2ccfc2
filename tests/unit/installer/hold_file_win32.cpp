// Holds a file as a running program holds its own executable (readable, not writable
// nor deletable) for the given milliseconds, then ends: hold_file <path> <ms>.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  HANDLE h = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 3;
  Sleep(DWORD(std::wcstoul(argv[2], nullptr, 10)));
  CloseHandle(h);
  return 0;
}
