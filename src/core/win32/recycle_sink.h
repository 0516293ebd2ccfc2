// What the shell's file operation tells of one delete, and the rule the recycle bin is
// held to: a file the bin cannot take (a network share, a removable drive, a file over
// the bin's size) is left where it is, never deleted for good.
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include <atomic>
#include <string>

#include "core/result.h"

namespace core::win32 {

class RecycleOnlySink final : public IFileOperationProgressSink {
 public:
  // The sentence for a file the bin would not take.
  static constexpr const char* kNotRecyclableText =
      "a Lixeira não aceita este arquivo (numa pasta de rede, num disco removível ou grande demais para ela), e ele "
      "não foi apagado";

  // Before each delete: one that would not go to the bin is cancelled.
  HRESULT STDMETHODCALLTYPE PreDeleteItem(DWORD flags, IShellItem*) override;
  HRESULT STDMETHODCALLTYPE PostDeleteItem(DWORD, IShellItem*, HRESULT hr, IShellItem* in_bin) override;

  // The outcome once PerformOperations answered `performed`.
  core::Result<void> verdict(HRESULT performed) const;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE StartOperations() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE FinishOperations(HRESULT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PreRenameItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostRenameItem(DWORD, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PreMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PreCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PreNewItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostNewItem(DWORD, IShellItem*, LPCWSTR, LPCWSTR, DWORD, HRESULT, IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UpdateProgress(UINT, UINT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResetTimer() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PauseTimer() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResumeTimer() override { return S_OK; }

 private:
  std::atomic<ULONG> refs_{1};
  bool refused_ = false;      // a delete was cancelled: it would not have gone to the bin
  bool done_ = false;         // the delete was reported done
  HRESULT deleted_ = E_FAIL;  // its result
  bool in_bin_ = false;       // and the bin holds the file
};

}  // namespace core::win32
