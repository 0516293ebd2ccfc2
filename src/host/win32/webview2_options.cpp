// The environment options object and its scheme registration. The runtime reads them
// through whichever options interface it knows, so one object answers all three.
#include <string>

#include "host/page_scheme.h"
#include "host/win32/webview2_handlers.h"

namespace host::win32 {

namespace {

using core::win32::task_string;
using core::win32::to_wide;

class SchemeRegistration final : public ComObject<wv2::ICoreWebView2CustomSchemeRegistration> {
 public:
  SchemeRegistration() : ComObject({wv2::IID_CustomSchemeRegistration}), name_(to_wide(kPageScheme)) {}
  STDMETHOD(get_SchemeName)(LPWSTR* name) override { return out(name, name_); }
  STDMETHOD(get_TreatAsSecure)(BOOL* v) override { return flag(v, TRUE); }
  STDMETHOD(put_TreatAsSecure)(BOOL) override { return S_OK; }
  // Only our own pages may load from the scheme.
  STDMETHOD(GetAllowedOrigins)(UINT32* count, LPWSTR** origins) override {
    if (!count || !origins) return E_POINTER;
    auto* list = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
    if (!list) return E_OUTOFMEMORY;
    list[0] = task_string(to_wide(kPageOrigin));
    *count = 1;
    *origins = list;
    return S_OK;
  }
  STDMETHOD(SetAllowedOrigins)(UINT32, LPCWSTR*) override { return S_OK; }
  STDMETHOD(get_HasAuthorityComponent)(BOOL* v) override { return flag(v, TRUE); }
  STDMETHOD(put_HasAuthorityComponent)(BOOL) override { return S_OK; }

 private:
  static HRESULT out(LPWSTR* p, const std::wstring& s) {
    if (!p) return E_POINTER;
    *p = task_string(s);
    return *p ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT flag(BOOL* p, BOOL v) {
    if (!p) return E_POINTER;
    *p = v;
    return S_OK;
  }
  std::wstring name_;
};

class Options final
    : public ComObject<wv2::ICoreWebView2EnvironmentOptions, wv2::ICoreWebView2EnvironmentOptions2,
                       wv2::ICoreWebView2EnvironmentOptions4> {
 public:
  Options()
      : ComObject({wv2::IID_EnvironmentOptions, wv2::IID_EnvironmentOptions2, wv2::IID_EnvironmentOptions4}) {}

  STDMETHOD(get_AdditionalBrowserArguments)(LPWSTR* v) override { return text(v, L""); }
  STDMETHOD(put_AdditionalBrowserArguments)(LPCWSTR) override { return S_OK; }
  // The pages speak Brazilian Portuguese; so do the web view's own texts.
  STDMETHOD(get_Language)(LPWSTR* v) override { return text(v, L"pt-BR"); }
  STDMETHOD(put_Language)(LPCWSTR) override { return S_OK; }
  STDMETHOD(get_TargetCompatibleBrowserVersion)(LPWSTR* v) override { return text(v, wv2::kTargetBrowserVersion); }
  STDMETHOD(put_TargetCompatibleBrowserVersion)(LPCWSTR) override { return S_OK; }
  STDMETHOD(get_AllowSingleSignOnUsingOSPrimaryAccount)(BOOL* v) override { return flag(v, FALSE); }
  STDMETHOD(put_AllowSingleSignOnUsingOSPrimaryAccount)(BOOL) override { return S_OK; }
  STDMETHOD(get_ExclusiveUserDataFolderAccess)(BOOL* v) override { return flag(v, FALSE); }
  STDMETHOD(put_ExclusiveUserDataFolderAccess)(BOOL) override { return S_OK; }
  STDMETHOD(GetCustomSchemeRegistrations)(UINT32* count,
                                          wv2::ICoreWebView2CustomSchemeRegistration*** list) override {
    if (!count || !list) return E_POINTER;
    auto* out = static_cast<wv2::ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(sizeof(wv2::ICoreWebView2CustomSchemeRegistration*)));
    if (!out) return E_OUTOFMEMORY;
    out[0] = new SchemeRegistration();  // the caller releases it
    *count = 1;
    *list = out;
    return S_OK;
  }
  STDMETHOD(SetCustomSchemeRegistrations)(UINT32, wv2::ICoreWebView2CustomSchemeRegistration**) override {
    return S_OK;
  }

 private:
  static HRESULT text(LPWSTR* p, const wchar_t* s) {
    if (!p) return E_POINTER;
    *p = task_string(s);
    return *p ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT flag(BOOL* p, BOOL v) {
    if (!p) return E_POINTER;
    *p = v;
    return S_OK;
  }
};

}  // namespace

core::win32::ComPtr<wv2::ICoreWebView2EnvironmentOptions> make_environment_options() {
  return core::win32::ComPtr<wv2::ICoreWebView2EnvironmentOptions>(new Options());
}

}  // namespace host::win32
