// The environment options object and its scheme registration. The runtime reads them
// through whichever options interface it knows, so one object answers all three.
#include <optional>
#include <string>
#include <vector>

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

// "a.b.c.d" as numbers; none when it is not such a version.
std::optional<std::vector<unsigned long>> version_parts(const std::wstring& v) {
  std::vector<unsigned long> parts;
  size_t at = 0;
  for (;;) {
    size_t dot = v.find(L'.', at);
    std::wstring part = v.substr(at, dot == std::wstring::npos ? std::wstring::npos : dot - at);
    if (part.empty() || part.size() > 9 || part.find_first_not_of(L"0123456789") != std::wstring::npos)
      return std::nullopt;
    parts.push_back(std::stoul(part));
    if (dot == std::wstring::npos) break;
    at = dot + 1;
  }
  if (parts.size() != 4) return std::nullopt;
  return parts;
}

class Options final
    : public ComObject<wv2::ICoreWebView2EnvironmentOptions, wv2::ICoreWebView2EnvironmentOptions2,
                       wv2::ICoreWebView2EnvironmentOptions4> {
 public:
  explicit Options(std::wstring target)
      : ComObject({wv2::IID_EnvironmentOptions, wv2::IID_EnvironmentOptions2, wv2::IID_EnvironmentOptions4}),
        target_(std::move(target)) {}

  // Unset: null, as the runtime tells "none" from an empty text.
  STDMETHOD(get_AdditionalBrowserArguments)(LPWSTR* v) override { return none(v); }
  STDMETHOD(put_AdditionalBrowserArguments)(LPCWSTR) override { return S_OK; }
  // The pages speak Brazilian Portuguese; so do the web view's own texts.
  STDMETHOD(get_Language)(LPWSTR* v) override { return text(v, L"pt-BR"); }
  STDMETHOD(put_Language)(LPCWSTR) override { return S_OK; }
  STDMETHOD(get_TargetCompatibleBrowserVersion)(LPWSTR* v) override { return text(v, target_.c_str()); }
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
  static HRESULT none(LPWSTR* p) {
    if (!p) return E_POINTER;
    *p = nullptr;
    return S_OK;
  }
  static HRESULT flag(BOOL* p, BOOL v) {
    if (!p) return E_POINTER;
    *p = v;
    return S_OK;
  }
  std::wstring target_;
};

}  // namespace

std::wstring target_browser_version(const std::string& runtime_version) {
  const std::wstring declared = wv2::kTargetBrowserVersion;
  const std::wstring found = to_wide(runtime_version);
  auto ours = version_parts(declared);
  auto theirs = version_parts(found);
  // The target is the oldest runtime we accept, and one older than that fails to start
  // as if none were there. What we use of later runtimes we ask for and do without, so a
  // found runtime older than our declarations, installed or fixed, is given its own
  // version.
  if (ours && theirs && *theirs < *ours) return found;
  return declared;
}

core::win32::ComPtr<wv2::ICoreWebView2EnvironmentOptions> make_environment_options(const std::string& runtime_version) {
  return core::win32::ComPtr<wv2::ICoreWebView2EnvironmentOptions>(new Options(target_browser_version(runtime_version)));
}

}  // namespace host::win32
