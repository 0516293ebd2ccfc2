// The COM objects the host implements for the web view: one-method callbacks (the
// completion and event handlers) and the environment options with the registration of
// our page scheme. A callback never lets an exception out into the runtime's frames.
#pragma once

#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/panic.h"
#include "core/win32/com.h"
#include "host/win32/webview2_api.h"

namespace host::win32 {

// Reference counting and QueryInterface for an object of ours with the interfaces I...,
// whose IIDs are given in the same order.
template <class... I>
class ComObject : public I... {
 public:
  ComObject(std::initializer_list<IID> iids) : iids_(iids) {}
  virtual ~ComObject() = default;
  STDMETHOD(QueryInterface)(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    size_t k = 0;
    auto offer = [&](auto* as) {
      if (!*out && k < iids_.size() && IsEqualIID(riid, iids_[k])) *out = as;
      ++k;
    };
    (offer(static_cast<I*>(this)), ...);
    if (!*out && IsEqualIID(riid, IID_IUnknown)) *out = static_cast<IUnknown*>(static_cast<First*>(this));
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  using First = std::tuple_element_t<0, std::tuple<I...>>;
  std::vector<IID> iids_;
  std::atomic<ULONG> refs_{1};
};

// A handler of interface I whose Invoke(A, B) runs `fn`.
template <class I, class A, class B>
class Callback final : public ComObject<I> {
 public:
  using Fn = std::function<HRESULT(A, B)>;
  Callback(const IID& iid, Fn fn) : ComObject<I>({iid}), fn_(std::move(fn)) {}
  STDMETHOD(Invoke)(A a, B b) override {
    HRESULT hr = E_FAIL;
    core::guarded("host::win32::webview", [&] { hr = fn_(a, b); });
    return hr;
  }

 private:
  Fn fn_;
};

template <class I, class A, class B>
core::win32::ComPtr<I> make_callback(const IID& iid, std::function<HRESULT(A, B)> fn) {
  return core::win32::ComPtr<I>(new Callback<I, A, B>(iid, std::move(fn)));
}

// The environment options: our user-data folder is exclusive to us, and our page scheme
// is a secure scheme with an authority ("ondara://localhost"), so its pages get one
// origin and one local storage. `runtime_version` is the found runtime's own (an
// installed one's "pv", a fixed one's file version), empty when it is not known.
core::win32::ComPtr<wv2::ICoreWebView2EnvironmentOptions> make_environment_options(
    const std::string& runtime_version);
// The target version the options report: ours, or the found runtime's when it is older.
std::wstring target_browser_version(const std::string& runtime_version);

}  // namespace host::win32
