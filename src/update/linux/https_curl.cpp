// HTTPS through libcurl, restricted to https for the request and every redirect.
#include <curl/curl.h>

#include <mutex>

#include "update/update.h"

namespace update {

std::string target_platform() { return "linux-x86_64"; }
// The Linux build ships no installer.
std::string installer_kind() { return ""; }

namespace {

// State that on_body reaches through curl's user pointer. It owns neither the handle nor the
// callbacks, which must outlive the transfer.
struct Transfer {
  CURL* curl = nullptr;
  const OnHead* on_head = nullptr;
  const OnData* on_data = nullptr;
  bool head_seen = false;
  std::optional<std::string> refusal;  // why a callback ended the transfer
};

// Turns a status outside 200 to 299 into an error, so the caller's callbacks see only successful
// answers. The address in the message is the one reached after redirects.
core::Result<void> deliver_head(Transfer& t) {
  t.head_seen = true;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    char* url = nullptr;
    curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &url);
    return core::Err("the update server answered " + std::to_string(status) + " for " + (url ? url : ""));
  }
  // curl reports -1 for an unknown length, which becomes an empty optional; an announced 0 stays a
  // real 0.
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  HttpsHead head{int(status), length >= 0 ? std::optional<uint64_t>(uint64_t(length)) : std::nullopt};
  return (*t.on_head)(head);
}

// curl may call this many times. Returning fewer bytes than it was given makes curl abort, so 0
// serves as the refusal and the reason is kept in the transfer.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  // The head is delivered late, with the first body bytes, so that status and length belong to the
  // final answer and not to a redirect.
  if (!t.head_seen) {
    if (auto ok = deliver_head(t); !ok) {
      t.refusal = ok.error();
      return 0;
    }
  }
  auto ok = (*t.on_data)(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), size * n));
  if (!ok) {
    t.refusal = ok.error();
    return 0;
  }
  return size * n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

core::Result<void> https_get(const Url& url, const HttpsOptions& opts, const OnHead& on_head, const OnData& on_data) {
  if (url.scheme != "https") return core::Err("the update address must use https: " + url.text());
  static std::once_flag once;
  // curl's global set-up must be done once before any handle is made, even when several threads
  // make their first request together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return core::Err("could not start an HTTPS request");
  Transfer t;
  t.curl = curl.get();
  t.on_head = &on_head;
  t.on_data = &on_data;
  char error[CURL_ERROR_SIZE] = {0};
  const std::string address = url.text();
  CURL* c = curl.get();
  // Every option must take: an older libcurl that does not know one (the https-only
  // rule among them) would otherwise fetch without it.
  CURLcode set = CURLE_OK;
  const char* failed = nullptr;
  // After the first failure the remaining options are skipped, so the code and name reported
  // belong to the option that failed first.
  auto option = [&](const char* name, CURLoption opt, auto value) {
    if (set != CURLE_OK) return;
    set = curl_easy_setopt(c, opt, value);
    if (set != CURLE_OK) failed = name;
  };
  option("URL", CURLOPT_URL, address.c_str());
  option("PROTOCOLS_STR", CURLOPT_PROTOCOLS_STR, "https");
  option("REDIR_PROTOCOLS_STR", CURLOPT_REDIR_PROTOCOLS_STR, "https");
  option("FOLLOWLOCATION", CURLOPT_FOLLOWLOCATION, 1L);
  option("MAXREDIRS", CURLOPT_MAXREDIRS, 5L);
  // Keeps curl from using signals for its timeouts, which does not go well with a program of
  // several threads.
  option("NOSIGNAL", CURLOPT_NOSIGNAL, 1L);
  option("TIMEOUT", CURLOPT_TIMEOUT, long(opts.timeout.count()));
  // Connecting gets the shorter limit: with 600 seconds in all and 30 for a stall, an unreachable
  // server is given up after 30.
  option("CONNECTTIMEOUT", CURLOPT_CONNECTTIMEOUT, long(std::min(opts.timeout, opts.stall_timeout).count()));
  // A server that stops sending ends the request long before the whole timeout.
  option("LOW_SPEED_LIMIT", CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Together with the limit above, a transfer averaging under one byte per second for this long is
  // ended.
  option("LOW_SPEED_TIME", CURLOPT_LOW_SPEED_TIME, long(opts.stall_timeout.count()));
  option("USERAGENT", CURLOPT_USERAGENT, "OndaraRec-updater");
  option("ERRORBUFFER", CURLOPT_ERRORBUFFER, error);
  option("WRITEFUNCTION", CURLOPT_WRITEFUNCTION, on_body);
  option("WRITEDATA", CURLOPT_WRITEDATA, &t);
  curl_blob root{};
  if (opts.extra_root_pem) {
    root.data = const_cast<char*>(opts.extra_root_pem->data());
    root.len = opts.extra_root_pem->size();
    // curl takes its own copy of the PEM text, so nothing here has to outlive the call.
    root.flags = CURL_BLOB_COPY;
    option("CAINFO_BLOB", CURLOPT_CAINFO_BLOB, &root);
  }
  if (set != CURLE_OK)
    return core::Err(std::string("could not set up the request to ") + address + " (CURLOPT_" + failed + "): " +
                     curl_easy_strerror(set));
  CURLcode rc = curl_easy_perform(c);
  // Looked at before curl's own code, which for a refusal would only say that writing failed.
  if (t.refusal) return core::Err(*t.refusal);
  if (rc != CURLE_OK)
    return core::Err("could not download " + address + ": " + (error[0] ? std::string(error) : curl_easy_strerror(rc)));
  // Without body bytes on_body never ran, so the status is still unchecked; skipping this would
  // let an error answer with no body pass as success.
  if (!t.head_seen) return deliver_head(t);  // an empty body
  return {};
}

}  // namespace update
