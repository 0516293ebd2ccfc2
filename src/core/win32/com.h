// COM helpers every Win32 part shares: the owning interface pointer, the apartment
// guard and the task-memory strings. Only for code under win32/.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/os_error.h"
#include "core/win32/wide.h"

namespace core::win32 {

// Holds one reference to a COM object and releases it once.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller owns (an out parameter just filled).
  explicit ComPtr(T* p) : p_(p) {}
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // A new reference to an object someone else owns.
  static ComPtr share(T* p) {
    if (p) p->AddRef();
    return ComPtr(p);
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out parameters: drops what it held and gives the slot to fill.
  T** put() {
    reset();
    return &p_;
  }
  void reset(T* p = nullptr) {
    if (T* old = std::exchange(p_, p)) old->Release();
  }
  T* release() { return std::exchange(p_, nullptr); }

  // Another interface of the same object, or an empty pointer.
  template <class U>
  ComPtr<U> query(const IID& iid) const {
    ComPtr<U> out;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// COM for the calling thread for the guard's lifetime. A thread that already had COM
// in another mode keeps it (RPC_E_CHANGED_MODE): COM is usable all the same, but this
// guard then must not uninitialise it.
class ComApartment {
 public:
  explicit ComApartment(DWORD mode) : hr_(CoInitializeEx(nullptr, mode)) {}
  ~ComApartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

struct TaskMemFree {
  void operator()(void* p) const { CoTaskMemFree(p); }
};
// Memory a COM call handed over with CoTaskMemAlloc.
template <class T>
using TaskMem = std::unique_ptr<T, TaskMemFree>;

// A string a COM call gave us (an LPWSTR out parameter), as UTF-8; freed here.
inline std::string take_task_string(wchar_t* s) {
  TaskMem<wchar_t> owned(s);
  return s ? from_wide(s) : std::string();
}

// A copy in task memory, for the getters we implement: the caller frees it.
inline wchar_t* task_string(std::wstring_view s) {
  auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  std::copy(s.begin(), s.end(), out);
  out[s.size()] = L'\0';
  return out;
}

// The system's text for an HRESULT.
inline std::string hresult_text(HRESULT hr) { return os_error_text(int(hr)); }

}  // namespace core::win32
