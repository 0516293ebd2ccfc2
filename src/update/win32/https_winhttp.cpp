// HTTPS through WinHTTP: secure requests only, redirects never leave https, the
// system's certificate store decides whom to trust (or the pinned root a test brings).
#include <windows.h>
#include <winhttp.h>
#include <wincrypt.h>

#include <algorithm>
#include <memory>

#include "core/os_error.h"
#include "core/package_kind.h"
#include "core/win32/system_message.h"
#include "core/win32/wide.h"
#include "update/update.h"
#include "update/win32/winhttp_calls.h"

namespace update {

namespace win32 {

WinHttpCalls& winhttp_calls() {
  static WinHttpCalls calls;
  return calls;
}

HINTERNET open_session(const wchar_t* agent) {
  auto& calls = winhttp_calls();
  HINTERNET s = calls.open(agent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  // Older systems refuse the access type (with ERROR_INVALID_PARAMETER, by all accounts;
  // any refusal is taken alike, as the second try costs nothing).
  if (s) return s;
  return calls.open(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
}

}  // namespace win32

std::string target_platform() { return "windows-x86_64"; }

namespace {

// The executable's mark of the package kind it was installed from; the installer's
// build may look for the marker text.
extern "C" __attribute__((used, section(".ondpkg"))) const char kPackageMark[] = "ondararec-package-kind=" ONDARA_PACKAGE_KIND;

struct CertContextFree {
  void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
using CertContextPtr = std::unique_ptr<const CERT_CONTEXT, CertContextFree>;

std::string winhttp_error_text(DWORD code) {
  auto text = core::win32::system_message(code, GetModuleHandleW(L"winhttp.dll"));
  if (!text) return core::os_error_text(int(code));
  return *text + " (os error " + std::to_string(code) + ")";
}

// A pinned root in place of the system's store: the server's certificate must be that
// certificate or be signed by it (WinHTTP still checks the name and the dates).
core::Result<void> check_pinned_root(HINTERNET request, const std::string& pem) {
  DWORD n = 0;
  if (!CryptStringToBinaryA(pem.c_str(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &n, nullptr, nullptr))
    return core::Err("the trusted root is not a PEM certificate");
  std::vector<BYTE> der(n);
  CryptStringToBinaryA(pem.c_str(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &n, nullptr, nullptr);
  CertContextPtr root(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), n));
  if (!root) return core::Err("the trusted root is not a certificate");
  PCCERT_CONTEXT raw_leaf = nullptr;
  DWORD size = sizeof raw_leaf;
  bool ok = false;
  if (WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw_leaf, &size) && raw_leaf) {
    CertContextPtr leaf(raw_leaf);
    ok = CertCompareCertificate(X509_ASN_ENCODING, leaf->pCertInfo, root->pCertInfo) ||
         (CertCompareCertificateName(X509_ASN_ENCODING, &leaf->pCertInfo->Issuer, &root->pCertInfo->Subject) &&
          CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                            const_cast<CERT_CONTEXT*>(leaf.get()), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                            const_cast<CERT_CONTEXT*>(root.get()), 0, nullptr));
  }
  if (!ok) return core::Err("the update server's certificate is not signed by the trusted root");
  return {};
}

struct InternetDeleter {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, InternetDeleter>;

}  // namespace

std::string installer_kind() {
  std::string_view mark = kPackageMark;
  return std::string(mark.substr(mark.find('=') + 1));
}

core::Result<void> https_get(const Url& url, const HttpsOptions& opts, const OnHead& on_head, const OnData& on_data) {
  if (url.scheme != "https") return core::Err("the update address must use https: " + url.text());
  const std::string address = url.text();
  auto fail = [&](const char* what) {
    return core::Err("could not download " + address + " (" + what + "): " + winhttp_error_text(GetLastError()));
  };
  const auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  Handle session(win32::open_session(L"OndaraRec-updater"));
  if (!session) return fail("session");
  // An option that did not take leaves the request other than asked (no deadline, a
  // protocol or redirect we refuse, a pinned root not honoured): it is not sent.
  auto set = [&](HINTERNET h, DWORD option, DWORD value) { return win32::winhttp_calls().set_option(h, option, &value, sizeof value); };
  const int stall = int(std::min(opts.timeout, opts.stall_timeout).count() * 1000);
  if (!WinHttpSetTimeouts(session.get(), stall, stall, stall, stall)) return fail("timeouts");
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
  protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
  if (!set(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, protocols) &&
      !set(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2))  // no TLS 1.3 here
    return fail("secure protocols");
  Handle connection(WinHttpConnect(session.get(), core::win32::to_wide(url.host).c_str(), url.port, 0));
  if (!connection) return fail("connect");
  Handle request(WinHttpOpenRequest(connection.get(), L"GET", core::win32::to_wide(url.path).c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
  if (!request) return fail("request");
  if (!set(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP))
    return fail("redirect policy");
  if (opts.extra_root_pem && !set(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, SECURITY_FLAG_IGNORE_UNKNOWN_CA))
    return fail("security flags");
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return fail("send");
  if (opts.extra_root_pem) {
    if (auto ok = check_pinned_root(request.get(), *opts.extra_root_pem); !ok)
      return core::Err("could not download " + address + ": " + ok.error());
  }
  if (!WinHttpReceiveResponse(request.get(), nullptr)) return fail("response");

  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return fail("status");
  if (status < 200 || status > 299)
    return core::Err("the update server answered " + std::to_string(status) + " for " + address);
  HttpsHead head{int(status), std::nullopt};
  wchar_t length[32];
  size = sizeof length;
  if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length, &size,
                          WINHTTP_NO_HEADER_INDEX)) {
    uint64_t v = 0;
    bool digits = size > 0;
    for (const wchar_t* p = length; *p; ++p) {
      if (*p < L'0' || *p > L'9' || v > UINT64_MAX / 10) {
        digits = false;
        break;
      }
      v = v * 10 + uint64_t(*p - L'0');
    }
    if (digits) head.content_length = v;
  }
  if (auto ok = on_head(head); !ok) return ok;

  std::vector<uint8_t> buf(64 * 1024);
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline)
      return core::Err("could not download " + address + ": the request timed out");
    // Only what has arrived: a read for more would wait for it past the deadline.
    DWORD ready = 0;
    if (!WinHttpQueryDataAvailable(request.get(), &ready)) return fail("read");
    if (ready == 0) return {};
    DWORD got = 0;
    if (!WinHttpReadData(request.get(), buf.data(), std::min<DWORD>(ready, DWORD(buf.size())), &got)) return fail("read");
    if (got == 0) return {};
    if (auto ok = on_data(std::span<const uint8_t>(buf.data(), got)); !ok) return ok;
  }
}

}  // namespace update
