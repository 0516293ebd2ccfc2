// The recycle bin through the shell's file operation (IFileOperation), watched item by
// item: the shell deletes for good what the bin cannot take unless told otherwise, and
// a take must never go that way. Where that interface is not served, SHFileOperationW,
// asked to warn before it deletes anything for good.
#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/os_error.h"
#include "core/thread.h"
#include "core/win32/com.h"
#include "core/win32/wide.h"
#include "core/trash.h"
#include "core/win32/recycle_sink.h"

namespace core {

namespace {
// A system error carried in an HRESULT reads as that error itself.
std::string hr_text(HRESULT hr) {
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return core::os_error_text(HRESULT_CODE(hr));
  return core::os_error_text(int(hr));
}
}  // namespace

namespace win32 {

HRESULT RecycleOnlySink::PreDeleteItem(DWORD flags, IShellItem*) {
  if (flags & TSF_DELETE_RECYCLE_IF_POSSIBLE) return S_OK;
  refused_ = true;
  return HRESULT_FROM_WIN32(ERROR_CANCELLED);
}

HRESULT RecycleOnlySink::PostDeleteItem(DWORD, IShellItem*, HRESULT hr, IShellItem* in_bin) {
  done_ = true;
  deleted_ = hr;
  in_bin_ = in_bin != nullptr;
  return S_OK;
}

core::Result<void> RecycleOnlySink::verdict(HRESULT performed) const {
  if (refused_) return core::Err(kNotRecyclableText);
  if (done_ && FAILED(deleted_)) return core::Err(hr_text(deleted_));
  if (FAILED(performed)) return core::Err(hr_text(performed));
  if (!done_) return core::Err(core::os_error_text(ERROR_CANCELLED));
  // Gone, yet not in the bin: nothing can bring it back, and the caller must know.
  if (!in_bin_) return core::Err("a Lixeira não ficou com o arquivo: ele foi apagado");
  return {};
}

HRESULT RecycleOnlySink::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFileOperationProgressSink)) {
    *out = static_cast<IFileOperationProgressSink*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG RecycleOnlySink::Release() {
  const ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

}  // namespace win32

namespace {

// SHFileOperationW answers some failures with the shell's own older codes, which
// FormatMessage would read as unrelated system errors; those get texts of their own.
std::string shell_error_text(int rc) {
  const char* text = nullptr;
  switch (rc) {
    case 0x74: text = "é uma raiz de unidade"; break;
    case 0x75: text = "a operação foi cancelada"; break;
    case 0x78: text = "sem permissão de acesso ao arquivo"; break;
    case 0x79: case 0x81: case 0xB7: text = "o caminho é longo demais"; break;
    case 0x7C: text = "o caminho não é válido"; break;
    case 0x86: case 0x87: case 0x88: text = "o arquivo está num disco só de leitura"; break;
    case 0x402: text = "erro desconhecido do shell"; break;
    default:
      if (rc >= 0x71 && rc <= 0x88) text = "erro do shell";
      break;
  }
  if (!text) return core::os_error_text(rc);
  char code[16];
  std::snprintf(code, sizeof code, "0x%X", unsigned(rc));
  return std::string(text) + " (erro do shell " + code + ")";
}

constexpr DWORD kQuiet = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;

// None when the system does not serve the file operation at all.
std::optional<core::Result<void>> recycle_with_file_operation(const std::wstring& full) {
  // The file operation wants a single-threaded apartment; the caller's thread may be in
  // either, so it runs on a thread of its own.
  std::optional<core::Result<void>> out;
  core::Thread::start("trash::recycle", [&] {
    core::win32::ComApartment com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    core::win32::ComPtr<IFileOperation> op;
    if (FAILED(CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_IFileOperation,
                                reinterpret_cast<void**>(op.put()))))
      return;
    // FOFX_RECYCLEONDELETE is Windows 8's; the sink holds the rule on earlier systems too.
    if (FAILED(op->SetOperationFlags(kQuiet | FOFX_RECYCLEONDELETE | FOFX_EARLYFAILURE)) &&
        FAILED(op->SetOperationFlags(kQuiet | FOFX_EARLYFAILURE)))
      return;
    core::win32::ComPtr<IShellItem> item;
    HRESULT hr = SHCreateItemFromParsingName(full.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(item.put()));
    if (FAILED(hr)) {
      out = core::Err(hr_text(hr));
      return;
    }
    core::win32::ComPtr<win32::RecycleOnlySink> sink(new win32::RecycleOnlySink);
    if (FAILED(op->DeleteItem(item.get(), sink.get()))) return;
    hr = op->PerformOperations();
    if (hr == E_NOTIMPL) return;
    out = sink->verdict(hr);
  }).join_or_panic();
  return out;
}

}  // namespace

core::Result<void> move_to_trash(const std::string& path) {
  const std::wstring full = std::filesystem::absolute(std::filesystem::path(core::win32::to_wide(path))).wstring();
  // Nothing there is the system's own error, before any shell would ask about it.
  if (GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) return core::Err(core::os_error_text(int(GetLastError())));
  if (auto done = recycle_with_file_operation(full)) return *done;
  // The shell wants a list ended by two NULs.
  std::wstring from = full;
  from.push_back(L'\0');
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  // Warned, the user decides what the bin cannot take; unwarned, it would be gone.
  op.fFlags = kQuiet | FOF_WANTNUKEWARNING;
  int rc = SHFileOperationW(&op);
  if (rc != 0) return core::Err(shell_error_text(rc));
  if (op.fAnyOperationsAborted) return core::Err(core::os_error_text(ERROR_CANCELLED));
  return {};
}

}  // namespace core
