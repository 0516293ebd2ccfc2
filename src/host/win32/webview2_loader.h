// Where the WebView2 environment comes from, in this order: Microsoft's loader
// "WebView2Loader.dll" when the release carries it beside the executable; a
// fixed-version runtime in the folder "WebView2Runtime" beside the executable; the
// installed Evergreen runtime, found through the EdgeUpdate registry keys. Without the
// loader, the runtime's own client library is called directly.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "host/win32/webview2_api.h"

namespace host::win32 {

inline constexpr const wchar_t* kLoaderDll = L"WebView2Loader.dll";
inline constexpr const wchar_t* kFixedRuntimeFolder = L"WebView2Runtime";

struct WebViewRuntime {
  enum class Kind { LoaderDll, FixedFolder, Installed };
  Kind kind = Kind::Installed;
  // The loader DLL itself, or the runtime's client library.
  std::filesystem::path library;
  // The runtime's own version: an installed runtime's registered one, a fixed runtime's
  // client library's file version; empty when unknown (and always for the loader).
  std::string version;
};

// The file version ("a.b.c.d") of a library's version resource; empty when it has none.
std::string file_version(const std::filesystem::path& library);

// The runtime client library inside a runtime version folder.
std::filesystem::path client_library_in(const std::filesystem::path& runtime_folder);

// The installed Evergreen runtime from the registry (per machine, then per user), when
// its version is registered and its client library is present.
std::optional<WebViewRuntime> installed_runtime();

// The first of the three sources above that is present.
std::optional<WebViewRuntime> find_webview_runtime(const std::filesystem::path& exe_folder);

// Starts creating the environment; `handler` gets the result through the message loop.
core::Result<void> create_webview_environment(
    const WebViewRuntime& runtime, const std::filesystem::path& user_data, wv2::ICoreWebView2EnvironmentOptions* options,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace host::win32
