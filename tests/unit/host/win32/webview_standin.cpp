// The tests' stand-in for the web view runtime: a DLL that exports the loader's
// documented entry point (as WebView2Loader.dll) and the runtime client's (as
// EmbeddedBrowserWebView.dll), and implements the interfaces the host calls, with no
// browser behind them. It speaks to the test over the named pipe that
// ONDARA_STANDIN_PIPE names, one JSON object a line:
//   to the test:   {"ev":"env",...} {"ev":"controller","hwnd":N} {"ev":"script","hwnd":N,"label":L}
//                  {"ev":"background","hwnd":N,"color":[A,R,G,B]}
//                  {"ev":"loaded","label":L,"uri":U,"status":S,"type":T} {"ev":"exec","label":L,"js":J}
//                  {"ev":"response",...} {"ev":"navigation","cancelled":B} {"ev":"new-window","handled":B}
//   from the test: {"op":"message","label":L,"text":T,"source":U}
//                  {"op":"request","label":L,"uri":U,"range":R}
//                  {"op":"navigate","label":L,"uri":U}   a navigation the page starts
//                  {"op":"new-window","label":L,"uri":U}
// Like the real runtime, it calls every handler on the thread that created the
// environment, through that thread's messages.
#include <windows.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/win32/com.h"
#include "core/win32/wide.h"
#include "host/win32/webview2_api.h"
#include "host/win32/webview2_handlers.h"

using namespace host::win32::wv2;
using core::win32::ComPtr;
using core::win32::from_wide;
using core::win32::task_string;
using core::win32::to_wide;
using host::win32::ComObject;
using Json = nlohmann::json;

namespace {

// From the WM_APP range, which Windows leaves to applications. The LPARAM carries a Task that the
// receiver must delete.
constexpr UINT kRun = WM_APP + 7;

// ---- the pipe to the test and the hop to the UI thread ----

HANDLE g_pipe = INVALID_HANDLE_VALUE;
// Held for the whole write, so two reports from different threads cannot mix within a line.
std::mutex g_pipe_mu;
// Created by the first call to start_channel, on the thread that made it. It receives all posted
// work and also marks the channel as started.
HWND g_ui = nullptr;

// Sends one object as one line; dump escapes line breaks inside strings, so the newline at the end
// is the only one. Without a pipe the report is dropped, which lets the DLL run in tests that do
// not listen.
void report(const Json& j) {
  std::string line = j.dump() + "\n";
  std::lock_guard<std::mutex> l(g_pipe_mu);
  if (g_pipe == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  WriteFile(g_pipe, line.data(), DWORD(line.size()), &n, nullptr);
}

// A heap box for a function, so that one pointer can carry it through a window message.
struct Task {
  std::function<void()> fn;
};

// Queues fn for the thread that owns g_ui; the Task belongs to the message until ui_proc takes it.
// Because it is posted, fn runs after the caller has returned even when both are on the same
// thread, so a completion handler never runs inside the call that asked for it.
void on_ui(std::function<void()> fn) { PostMessageW(g_ui, kRun, 0, reinterpret_cast<LPARAM>(new Task{std::move(fn)})); }

LRESULT CALLBACK ui_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == kRun) {
    // Takes the Task over before running it, so it is freed on every way out.
    std::unique_ptr<Task> t(reinterpret_cast<Task*>(l));
    t->fn();
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

void handle_command(const Json& cmd);

// Runs once; later calls leave at the first line. The window has to exist before the reader thread
// starts, because that thread posts to it. When no pipe is named or it cannot be opened, the
// window stays and handlers are still called, but nothing is reported.
void start_channel() {
  if (g_ui) return;
  WNDCLASSW wc{};
  wc.lpfnWndProc = ui_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"OndaraStandIn";
  RegisterClassW(&wc);
  // A message-only window: never shown, and owned by the calling thread, which must dispatch
  // messages for any handler to run.
  g_ui = CreateWindowW(L"OndaraStandIn", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  const wchar_t* name = _wgetenv(L"ONDARA_STANDIN_PIPE");
  if (!name) return;
  g_pipe = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (g_pipe == INVALID_HANDLE_VALUE) return;
  // Blocks in ReadFile for as long as the pipe is open and ends when a read fails or gives
  // nothing. It is detached, so nobody waits for it.
  std::thread([] {
    std::string buf;
    char chunk[4096];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(g_pipe, chunk, sizeof chunk, &n, nullptr) || n == 0) return;
      // A read may end in the middle of a line or hold several. After "{..}\n{.." one command is
      // taken and the start of the second stays in buf for the next read.
      buf.append(chunk, n);
      size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        // With exceptions off, a malformed line comes back as a discarded value and is skipped. A
        // throw on this thread would end the process.
        Json cmd = Json::parse(buf.substr(0, nl), nullptr, false);
        buf.erase(0, nl + 1);
        // Only reading and parsing happen on this thread. The command is copied over to the UI
        // thread, where g_views and the host's handlers belong.
        if (!cmd.is_discarded()) on_ui([cmd] { handle_command(cmd); });
      }
    }
  }).detach();
}

// ---- COM plumbing ----

template <class... I>
using Object = host::win32::ComObject<I...>;

#define UNUSED2(name) \
  STDMETHOD(name)(void*, void*) override { return E_NOTIMPL; }
// Answers success without looking at the token. A handler stays in place until the next add_ call
// for the same event replaces it.
#define REMOVE(name) \
  STDMETHOD(name)(EventRegistrationToken) override { return S_OK; }

// Hands text out the way COM does: a wide copy in task memory that the caller frees. A null place
// to put it gives E_POINTER.
HRESULT out_text(LPWSTR* p, const std::string& s) {
  if (!p) return E_POINTER;
  *p = task_string(to_wide(s));
  return S_OK;
}

class Env;
class WebView;
// Plain pointers that own nothing. A view enters when a script tells its label and leaves in its
// destructor.
std::map<std::string, WebView*> g_views;  // by label, UI thread

// The headers of one request, held in a map. Names are compared exactly, case included: "range"
// does not find "Range".
class Headers final : public Object<ICoreWebView2HttpRequestHeaders> {
 public:
  explicit Headers(std::map<std::wstring, std::wstring> h) : ComObject({IID_HttpRequestHeaders}), h_(std::move(h)) {}
  STDMETHOD(GetHeader)(LPCWSTR name, LPWSTR* value) override {
    auto it = h_.find(name);
    // A missing header is an error and leaves the caller's pointer untouched, so the result code
    // must be checked before the value is read.
    if (it == h_.end()) return E_INVALIDARG;
    *value = task_string(it->second);
    return S_OK;
  }
  STDMETHOD(GetHeaders)(LPCWSTR, void**) override { return E_NOTIMPL; }
  STDMETHOD(Contains)(LPCWSTR name, BOOL* c) override {
    *c = h_.count(name) ? TRUE : FALSE;
    return S_OK;
  }
  STDMETHOD(SetHeader)(LPCWSTR n, LPCWSTR v) override {
    h_[n] = v;
    return S_OK;
  }
  STDMETHOD(RemoveHeader)(LPCWSTR n) override {
    h_.erase(n);
    return S_OK;
  }
  STDMETHOD(GetIterator)(void**) override { return E_NOTIMPL; }

 private:
  std::map<std::wstring, std::wstring> h_;
};

// One resource request as a page would make it: a GET without a body, with a Range header at most.
class Request final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  Request(std::string uri, std::string range) : ComObject({IID_WebResourceRequest}), uri_(std::move(uri)), range_(range) {}
  STDMETHOD(get_Uri)(LPWSTR* u) override { return out_text(u, uri_); }
  STDMETHOD(put_Uri)(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHOD(get_Method)(LPWSTR* m) override { return out_text(m, "GET"); }
  STDMETHOD(put_Method)(LPCWSTR) override { return E_NOTIMPL; }
  // Success with a null stream says that the request has no body.
  STDMETHOD(get_Content)(IStream** c) override {
    *c = nullptr;
    return S_OK;
  }
  STDMETHOD(put_Content)(IStream*) override { return E_NOTIMPL; }
  STDMETHOD(get_Headers)(ICoreWebView2HttpRequestHeaders** h) override {
    std::map<std::wstring, std::wstring> m;
    // The header exists only when a range was asked for, so without one the host sees a plain
    // request and not an empty range.
    if (!range_.empty()) m[L"Range"] = to_wide(range_);
    *h = new Headers(std::move(m));
    return S_OK;
  }

 private:
  std::string uri_, range_;
};

// Holds what the host gave to CreateWebResourceResponse. The host's side uses the COM getters;
// body, status and headers serve the report to the test.
class Response final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* body, int32_t status, std::wstring reason, std::wstring headers)
      : ComObject({IID_WebResourceResponse}), body_(ComPtr<IStream>::share(body)), status_(status), reason_(reason),
        headers_(headers) {}
  // The copy adds a reference and release hands it to the caller, so body_ keeps its own.
  // ResourceArgs gives its objects out the same way.
  STDMETHOD(get_Content)(IStream** c) override {
    *c = ComPtr<IStream>(body_).release();
    return S_OK;
  }
  STDMETHOD(put_Content)(IStream*) override { return E_NOTIMPL; }
  STDMETHOD(get_Headers)(ICoreWebView2HttpResponseHeaders** h) override {
    *h = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(get_StatusCode)(int32_t* s) override {
    *s = status_;
    return S_OK;
  }
  STDMETHOD(put_StatusCode)(int32_t) override { return E_NOTIMPL; }
  STDMETHOD(get_ReasonPhrase)(LPWSTR* r) override {
    *r = task_string(reason_);
    return S_OK;
  }
  STDMETHOD(put_ReasonPhrase)(LPCWSTR) override { return E_NOTIMPL; }

  // Reads the whole stream into a string; no stream gives an empty one. If every read fills the
  // buffer, 100000 bytes come as 65536 and 34464, and a read of 0 ends the loop.
  std::string body() const {
    std::string out;
    if (!body_) return out;
    LARGE_INTEGER zero{};
    // The stream may stand anywhere, for example at its end after being written, so it is rewound
    // first. That also lets body be called twice with the same result.
    body_->Seek(zero, STREAM_SEEK_SET, nullptr);
    char buf[65536];
    ULONG n = 0;
    while (SUCCEEDED(body_->Read(buf, sizeof buf, &n)) && n > 0) out.append(buf, n);
    return out;
  }
  int32_t status() const { return status_; }
  std::string headers() const { return from_wide(headers_); }

 private:
  ComPtr<IStream> body_;
  int32_t status_;
  std::wstring reason_, headers_;
};

// Carries a request to the host's handler and the response back. There is no deferral, so the host
// has to call put_Response before its handler returns.
class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(ComPtr<ICoreWebView2WebResourceRequest> r)
      : ComObject({IID_WebResourceRequestedArgs}), request_(std::move(r)) {}
  STDMETHOD(get_Request)(ICoreWebView2WebResourceRequest** r) override {
    *r = ComPtr<ICoreWebView2WebResourceRequest>(request_).release();
    return S_OK;
  }
  STDMETHOD(get_Response)(ICoreWebView2WebResourceResponse** r) override {
    *r = ComPtr<ICoreWebView2WebResourceResponse>(response_).release();
    return S_OK;
  }
  STDMETHOD(put_Response)(ICoreWebView2WebResourceResponse* r) override {
    response_ = ComPtr<ICoreWebView2WebResourceResponse>::share(r);
    return S_OK;
  }
  STDMETHOD(GetDeferral)(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  STDMETHOD(get_ResourceContext)(WebResourceContext* c) override {
    *c = kResourceAll;
    return S_OK;
  }
  // The cast holds because the host gets its response objects from Env::CreateWebResourceResponse,
  // which makes a Response. The result is null when the host put none.
  Response* response() const { return static_cast<Response*>(response_.get()); }

 private:
  ComPtr<ICoreWebView2WebResourceRequest> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
};

// A message that the page posted as a string, together with the address it claims to come from.
class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string text)
      : ComObject({IID_WebMessageReceivedArgs}), source_(std::move(source)), text_(std::move(text)) {}
  STDMETHOD(get_Source)(LPWSTR* s) override { return out_text(s, source_); }
  // The string as a JSON value, so quoted and escaped: a"b is given as "a\"b".
  // TryGetWebMessageAsString gives the bare text.
  STDMETHOD(get_WebMessageAsJson)(LPWSTR* j) override { return out_text(j, Json(text_).dump()); }
  STDMETHOD(TryGetWebMessageAsString)(LPWSTR* t) override { return out_text(t, text_); }

 private:
  std::string source_, text_;
};

// Passed to the host before a navigation. The cancel flag starts as FALSE, so a handler that does
// nothing lets it go on; the caller reads the flag once Invoke has returned.
class NavArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavArgs(std::string uri) : ComObject({IID_NavigationStartingArgs}), uri_(std::move(uri)) {}
  STDMETHOD(get_Uri)(LPWSTR* u) override { return out_text(u, uri_); }
  STDMETHOD(get_IsUserInitiated)(BOOL* v) override {
    *v = FALSE;
    return S_OK;
  }
  STDMETHOD(get_IsRedirected)(BOOL* v) override {
    *v = FALSE;
    return S_OK;
  }
  STDMETHOD(get_RequestHeaders)(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }
  STDMETHOD(get_Cancel)(BOOL* c) override {
    *c = cancel_;
    return S_OK;
  }
  STDMETHOD(put_Cancel)(BOOL c) override {
    cancel_ = c;
    return S_OK;
  }
  STDMETHOD(get_NavigationId)(UINT64* id) override {
    *id = 1;
    return S_OK;
  }
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  std::string uri_;
  BOOL cancel_ = FALSE;
};

// Passed to the host when a page asks for a new window. A window given to put_NewWindow is
// accepted and dropped; only the handled flag, FALSE at first, is read afterwards.
class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::string uri) : ComObject({IID_NewWindowRequestedArgs}), uri_(std::move(uri)) {}
  STDMETHOD(get_Uri)(LPWSTR* u) override { return out_text(u, uri_); }
  STDMETHOD(put_NewWindow)(ICoreWebView2*) override { return S_OK; }
  STDMETHOD(get_NewWindow)(ICoreWebView2** w) override {
    *w = nullptr;
    return S_OK;
  }
  STDMETHOD(put_Handled)(BOOL h) override {
    handled_ = h;
    return S_OK;
  }
  STDMETHOD(get_Handled)(BOOL* h) override {
    *h = handled_;
    return S_OK;
  }
  // Reported as if the user had clicked a link, whereas NavArgs says the opposite for navigations.
  STDMETHOD(get_IsUserInitiated)(BOOL* v) override {
    *v = TRUE;
    return S_OK;
  }
  STDMETHOD(GetDeferral)(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  STDMETHOD(get_WindowFeatures)(void**) override { return E_NOTIMPL; }
  bool handled() const { return handled_ != FALSE; }

 private:
  std::string uri_;
  BOOL handled_ = FALSE;
};

class Settings final : public Object<ICoreWebView2Settings> {
 public:
  Settings() : ComObject({IID_Settings}) {}
// FLAG(IsScriptEnabled) makes get_IsScriptEnabled, put_IsScriptEnabled and a public member
// IsScriptEnabled_ that starts as TRUE. The member is public so that WebView::message can look at
// a setting directly.
#define FLAG(Name)                                   \
  STDMETHOD(get_##Name)(BOOL* v) override {          \
    *v = Name##_;                                    \
    return S_OK;                                     \
  }                                                  \
  STDMETHOD(put_##Name)(BOOL v) override {           \
    Name##_ = v;                                     \
    return S_OK;                                     \
  }                                                  \
  BOOL Name##_ = TRUE;
  FLAG(IsScriptEnabled)
  FLAG(IsWebMessageEnabled)
  FLAG(AreDefaultScriptDialogsEnabled)
  FLAG(IsStatusBarEnabled)
  FLAG(AreDevToolsEnabled)
  FLAG(AreDefaultContextMenusEnabled)
  FLAG(AreHostObjectsAllowed)
  FLAG(IsZoomControlEnabled)
  FLAG(IsBuiltInErrorPageEnabled)
#undef FLAG
};

// Keeps the handlers the host registers and calls them when a command says the page did something.
// There is one place for each event, so a second add_ call replaces the first handler. No page is
// loaded and no script runs.
class WebView final : public Object<ICoreWebView2> {
 public:
  WebView(Env* env, HWND parent);
  ~WebView() override;
  HWND parent() const { return parent_; }
  const std::string& label() const { return label_; }

  STDMETHOD(get_Settings)(ICoreWebView2Settings** s) override {
    // The caller gets a reference of its own to the one Settings object, so what the host changes
    // there is what message checks later.
    settings_->AddRef();
    *s = settings_.get();
    return S_OK;
  }
  STDMETHOD(get_Source)(LPWSTR* u) override { return out_text(u, source_); }
  STDMETHOD(Navigate)(LPCWSTR uri) override;
  STDMETHOD(NavigateToString)(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHOD(add_NavigationStarting)(ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override {
    nav_ = ComPtr<ICoreWebView2NavigationStartingEventHandler>::share(h);
    t->value = 1;
    return S_OK;
  }
  REMOVE(remove_NavigationStarting)
  UNUSED2(add_ContentLoading)
  REMOVE(remove_ContentLoading)
  UNUSED2(add_SourceChanged)
  REMOVE(remove_SourceChanged)
  UNUSED2(add_HistoryChanged)
  REMOVE(remove_HistoryChanged)
  UNUSED2(add_NavigationCompleted)
  REMOVE(remove_NavigationCompleted)
  STDMETHOD(add_FrameNavigationStarting)(ICoreWebView2NavigationStartingEventHandler* h,
                                         EventRegistrationToken* t) override {
    // Frames have a handler apart from the page's own; a "navigate" command with "frame" set to
    // true ends up here.
    frame_nav_ = ComPtr<ICoreWebView2NavigationStartingEventHandler>::share(h);
    t->value = 2;
    return S_OK;
  }
  REMOVE(remove_FrameNavigationStarting)
  UNUSED2(add_FrameNavigationCompleted)
  REMOVE(remove_FrameNavigationCompleted)
  UNUSED2(add_ScriptDialogOpening)
  REMOVE(remove_ScriptDialogOpening)
  UNUSED2(add_PermissionRequested)
  REMOVE(remove_PermissionRequested)
  UNUSED2(add_ProcessFailed)
  REMOVE(remove_ProcessFailed)
  STDMETHOD(AddScriptToExecuteOnDocumentCreated)(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) override;
  STDMETHOD(RemoveScriptToExecuteOnDocumentCreated)(LPCWSTR) override { return S_OK; }
  // Runs nothing: the script goes to the test as an "exec" event. The host's completion comes
  // later with "null", since a script's result is given as JSON text.
  STDMETHOD(ExecuteScript)(LPCWSTR js, ICoreWebView2ExecuteScriptCompletedHandler* h) override {
    report({{"ev", "exec"}, {"label", label_}, {"js", from_wide(js)}});
    if (h) {
      // The host may let go of its handler as soon as this call returns, so the queued function
      // keeps a reference.
      auto handler = ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>::share(h);
      on_ui([handler] { handler->Invoke(S_OK, L"null"); });
    }
    return S_OK;
  }
  STDMETHOD(CapturePreview)(int32_t, IStream*, void*) override { return E_NOTIMPL; }
  STDMETHOD(Reload)() override { return E_NOTIMPL; }
  STDMETHOD(PostWebMessageAsJson)(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHOD(PostWebMessageAsString)(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHOD(add_WebMessageReceived)(ICoreWebView2WebMessageReceivedEventHandler* h, EventRegistrationToken* t) override {
    message_ = ComPtr<ICoreWebView2WebMessageReceivedEventHandler>::share(h);
    t->value = 3;
    return S_OK;
  }
  REMOVE(remove_WebMessageReceived)
  STDMETHOD(CallDevToolsProtocolMethod)(LPCWSTR, LPCWSTR, void*) override { return E_NOTIMPL; }
  STDMETHOD(get_BrowserProcessId)(UINT32* p) override {
    *p = GetCurrentProcessId();
    return S_OK;
  }
  STDMETHOD(get_CanGoBack)(BOOL* c) override {
    *c = FALSE;
    return S_OK;
  }
  STDMETHOD(get_CanGoForward)(BOOL* c) override {
    *c = FALSE;
    return S_OK;
  }
  STDMETHOD(GoBack)() override { return E_NOTIMPL; }
  STDMETHOD(GoForward)() override { return E_NOTIMPL; }
  STDMETHOD(GetDevToolsProtocolEventReceiver)(LPCWSTR, void**) override { return E_NOTIMPL; }
  STDMETHOD(Stop)() override { return S_OK; }
  STDMETHOD(add_NewWindowRequested)(ICoreWebView2NewWindowRequestedEventHandler* h, EventRegistrationToken* t) override {
    new_window_ = ComPtr<ICoreWebView2NewWindowRequestedEventHandler>::share(h);
    t->value = 4;
    return S_OK;
  }
  REMOVE(remove_NewWindowRequested)
  UNUSED2(add_DocumentTitleChanged)
  REMOVE(remove_DocumentTitleChanged)
  STDMETHOD(get_DocumentTitle)(LPWSTR* t) override { return out_text(t, ""); }
  STDMETHOD(AddHostObjectToScript)(LPCWSTR, void*) override { return E_NOTIMPL; }
  STDMETHOD(RemoveHostObjectFromScript)(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHOD(OpenDevToolsWindow)() override { return E_NOTIMPL; }
  UNUSED2(add_ContainsFullScreenElementChanged)
  REMOVE(remove_ContainsFullScreenElementChanged)
  STDMETHOD(get_ContainsFullScreenElement)(BOOL* c) override {
    *c = FALSE;
    return S_OK;
  }
  STDMETHOD(add_WebResourceRequested)(ICoreWebView2WebResourceRequestedEventHandler* h,
                                      EventRegistrationToken* t) override {
    resource_ = ComPtr<ICoreWebView2WebResourceRequestedEventHandler>::share(h);
    t->value = 5;
    return S_OK;
  }
  REMOVE(remove_WebResourceRequested)
  STDMETHOD(AddWebResourceRequestedFilter)(LPCWSTR uri, WebResourceContext) override {
    // Kept for request, which asks the host only about addresses that a filter covers. The
    // resource context is ignored.
    filters_.push_back(from_wide(uri));
    return S_OK;
  }
  STDMETHOD(RemoveWebResourceRequestedFilter)(LPCWSTR, WebResourceContext) override { return S_OK; }
  UNUSED2(add_WindowCloseRequested)
  REMOVE(remove_WindowCloseRequested)

  // What the page would do.
  Json request(const std::string& uri, const std::string& range);
  // Asks the host whether it allows a navigation and returns true if it cancelled. With no handler
  // nothing objects. This neither loads the page nor changes source_; Navigate does that itself.
  bool navigation(const std::string& uri, bool frame) {
    auto h = frame ? frame_nav_ : nav_;
    if (!h) return false;
    ComPtr<NavArgs> args(new NavArgs(uri));
    h->Invoke(this, args.get());
    return args->cancelled();
  }
  void message(const std::string& source, const std::string& text) {
    // A host that has switched web messages off gets none, even with a handler registered.
    if (!message_ || !settings_->IsWebMessageEnabled_) return;
    ComPtr<MessageArgs> args(new MessageArgs(source, text));
    message_->Invoke(this, args.get());
  }
  // Returns whether the host took care of the new window; without a handler the answer is no.
  bool new_window(const std::string& uri) {
    if (!new_window_) return false;
    ComPtr<NewWindowArgs> args(new NewWindowArgs(uri));
    new_window_->Invoke(this, args.get());
    return args->handled();
  }

 private:
  bool filtered(const std::string& uri) const {
    for (const auto& f : filters_) {
      std::string prefix = f.substr(0, f.find('*'));
      if (uri.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  Env* env_;
  HWND parent_;
  // Empty until a script carrying the label is added; before that no command can reach this view.
  std::string label_;
  // Changes only when a navigation was not cancelled.
  std::string source_ = "about:blank";
  ComPtr<Settings> settings_{new Settings()};
  ComPtr<ICoreWebView2NavigationStartingEventHandler> nav_, frame_nav_;
  ComPtr<ICoreWebView2WebMessageReceivedEventHandler> message_;
  ComPtr<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  ComPtr<ICoreWebView2WebResourceRequestedEventHandler> resource_;
  std::vector<std::string> filters_;
};

// Ties a web view to its parent window. The view is made together with the controller, and
// visibility and bounds are only stored to be read back.
class Controller final : public Object<ICoreWebView2Controller2> {
 public:
  Controller(Env* env, HWND parent) : ComObject({IID_Controller2}), view_(new WebView(env, parent)) {}
  // The first interface is the base of the second: one object answers both.
  STDMETHOD(QueryInterface)(REFIID riid, void** out) override {
    return Object<ICoreWebView2Controller2>::QueryInterface(IsEqualIID(riid, IID_Controller) ? IID_Controller2 : riid,
                                                           out);
  }
  STDMETHOD(get_DefaultBackgroundColor)(Color* c) override {
    *c = background_;
    return S_OK;
  }
  // As the runtime: only see-through or opaque.
  STDMETHOD(put_DefaultBackgroundColor)(Color c) override {
    // Half-transparent values are refused before anything is stored or reported, so the earlier
    // colour stays.
    if (c.A != 0 && c.A != 255) return E_INVALIDARG;
    background_ = c;
    report({{"ev", "background"},
            {"hwnd", uint64_t(reinterpret_cast<uintptr_t>(view_->parent()))},
            {"color", {c.A, c.R, c.G, c.B}}});
    return S_OK;
  }
  STDMETHOD(get_IsVisible)(BOOL* v) override {
    *v = visible_;
    return S_OK;
  }
  STDMETHOD(put_IsVisible)(BOOL v) override {
    visible_ = v;
    return S_OK;
  }
  STDMETHOD(get_Bounds)(RECT* b) override {
    *b = bounds_;
    return S_OK;
  }
  STDMETHOD(put_Bounds)(RECT b) override {
    bounds_ = b;
    return S_OK;
  }
  STDMETHOD(get_ZoomFactor)(double* z) override {
    *z = 1.0;
    return S_OK;
  }
  STDMETHOD(put_ZoomFactor)(double) override { return S_OK; }
  UNUSED2(add_ZoomFactorChanged)
  REMOVE(remove_ZoomFactorChanged)
  STDMETHOD(SetBoundsAndZoomFactor)(RECT b, double) override {
    bounds_ = b;
    return S_OK;
  }
  STDMETHOD(MoveFocus)(int32_t) override { return S_OK; }
  UNUSED2(add_MoveFocusRequested)
  REMOVE(remove_MoveFocusRequested)
  UNUSED2(add_GotFocus)
  REMOVE(remove_GotFocus)
  UNUSED2(add_LostFocus)
  REMOVE(remove_LostFocus)
  UNUSED2(add_AcceleratorKeyPressed)
  REMOVE(remove_AcceleratorKeyPressed)
  STDMETHOD(get_ParentWindow)(HWND* p) override {
    *p = view_->parent();
    return S_OK;
  }
  STDMETHOD(put_ParentWindow)(HWND) override { return E_NOTIMPL; }
  STDMETHOD(NotifyParentWindowPositionChanged)() override { return S_OK; }
  // Reports the first call only; closing again succeeds silently. The view object lives on while
  // anyone holds it, but get_CoreWebView2 fails from here on.
  STDMETHOD(Close)() override {
    if (!closed_) report({{"ev", "closed"}, {"label", view_->label()}});
    closed_ = true;
    return S_OK;
  }
  STDMETHOD(get_CoreWebView2)(ICoreWebView2** w) override {
    if (closed_) return E_FAIL;
    view_->AddRef();
    *w = view_.get();
    return S_OK;
  }

 private:
  ComPtr<WebView> view_;
  BOOL visible_ = FALSE;
  RECT bounds_{};
  bool closed_ = false;
  Color background_{255, 255, 255, 255};  // the runtime's white
};

// Makes the controllers and the responses, and is what the host receives once the runtime has
// "started".
class Env final : public Object<ICoreWebView2Environment> {
 public:
  Env() : ComObject({IID_Environment}) {}
  STDMETHOD(CreateCoreWebView2Controller)(HWND parent,
                                          ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) override {
    wchar_t title[256] = L"";
    GetWindowTextW(parent, title, 256);
    // No label is known yet, so the event carries the window's handle and title. The later
    // "script" event has both handle and label, which lets the test join the two.
    report({{"ev", "controller"}, {"hwnd", uint64_t(reinterpret_cast<uintptr_t>(parent))}, {"title", from_wide(title)}});
    auto handler = ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(h);
    // The queued function holds the environment and the handler, so both live until it runs even
    // if the host has released them.
    ComPtr<Env> self = ComPtr<Env>::share(this);
    on_ui([handler, self, parent] {
      // This reference ends with the function, so the controller goes away at once unless the host
      // takes its own during Invoke.
      ComPtr<Controller> c(new Controller(self.get(), parent));
      handler->Invoke(S_OK, c.get());
    });
    return S_OK;
  }
  // A null reason or header text is taken as empty, because a wstring must not be built from a
  // null pointer.
  STDMETHOD(CreateWebResourceResponse)(IStream* content, int32_t status, LPCWSTR reason, LPCWSTR headers,
                                       ICoreWebView2WebResourceResponse** response) override {
    *response = new Response(content, status, reason ? reason : L"", headers ? headers : L"");
    return S_OK;
  }
  // A fixed text that the runtime lookup test expects, to be sure that this library answered.
  STDMETHOD(get_BrowserVersionString)(LPWSTR* v) override { return out_text(v, "0.0.0.1-standin"); }
  UNUSED2(add_NewBrowserVersionAvailable)
  REMOVE(remove_NewBrowserVersionAvailable)
};

WebView::WebView(Env* env, HWND parent) : ComObject({IID_WebView}), env_(env), parent_(parent) {}
WebView::~WebView() {
  // Removes the entry only if it is this view's own. A newer view that has taken the same label
  // keeps its place.
  if (!label_.empty() && g_views[label_] == this) g_views.erase(label_);
}

// The script is searched, never run. It tells the view its label, and the test learns what the
// script carried. The completion follows through the queue, with the same id for every script.
HRESULT WebView::AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
                                                     ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) {
  std::string s = from_wide(script);
  // The bridge's settings carry the window's label.
  size_t at = s.find("\"label\":\"");
  if (at != std::string::npos) {
    // 9 is the length of the search text "label":" with its quotes, so at now stands on the value,
    // which runs to the next quote. "label":"main" gives main. The match needs this exact
    // spelling, with no space after the colon.
    at += 9;
    label_ = s.substr(at, s.find('"', at) - at);
    // From here on commands can find the view by its label.
    g_views[label_] = this;
  }
  std::string file_base;
  if (size_t fb = s.find("\"fileBase\":\""); fb != std::string::npos) {
    // Works like the label above, with 12 characters to step over. It stays empty when the script
    // has no such entry.
    fb += 12;
    file_base = s.substr(fb, s.find('"', fb) - fb);
  }
  report({{"ev", "script"},
          {"hwnd", uint64_t(reinterpret_cast<uintptr_t>(parent_))},
          {"label", label_},
          {"file_base", file_base},
          {"has_bridge", s.find("__ONDARA_IPC__") != std::string::npos}});
  auto handler = ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(h);
  on_ui([handler] { handler->Invoke(S_OK, L"script-1"); });
  return S_OK;
}

// Returns at once and does the work from the queue, as a real navigation would. The function keeps
// the view alive until then.
HRESULT WebView::Navigate(LPCWSTR uri) {
  std::string u = from_wide(uri);
  ComPtr<WebView> self = ComPtr<WebView>::share(this);
  on_ui([self, u] {
    // The host is asked first. If it cancels, nothing is requested, source_ keeps the old address
    // and the test is told so.
    if (self->navigation(u, false)) {
      report({{"ev", "loaded"}, {"label", self->label_}, {"uri", u}, {"cancelled", true}});
      return;
    }
    self->source_ = u;
    // The page is fetched through the host's own resource handler, without a range, and that
    // answer becomes the "loaded" event.
    Json r = self->request(u, "");
    r["ev"] = "loaded";
    report(r);
  });
  return S_OK;
}

// Plays one resource request through the host: check the filters, call the handler, read the
// response it put on the args. The result has no "ev" yet, because Navigate and handle_command
// each name it differently.
Json WebView::request(const std::string& uri, const std::string& range) {
  Json r = {{"label", label_}, {"uri", uri}};
  if (!resource_ || !filtered(uri)) {
    r["status"] = 0;  // no answer from the host: the browser would go to the network
    return r;
  }
  ComPtr<ResourceArgs> args(new ResourceArgs(ComPtr<ICoreWebView2WebResourceRequest>(new Request(uri, range))));
  resource_->Invoke(this, args.get());
  Response* resp = args->response();
  // The handler ran but gave no response, which counts the same as an address no filter covers.
  if (!resp) {
    r["status"] = 0;
    return r;
  }
  std::string body = resp->body();
  r["status"] = resp->status();
  r["headers"] = resp->headers();
  r["size"] = body.size();
  // Only the first 64 bytes travel over the pipe; "size" tells the full length.
  r["head"] = body.substr(0, 64);
  return r;
}

// Runs on the UI thread and acts on one view, found by its label. Missing fields take the defaults
// given to value, and an op that is not listed does nothing.
void handle_command(const Json& cmd) {
  std::string op = cmd.value("op", "");
  auto it = g_views.find(cmd.value("label", ""));
  if (it == g_views.end()) {
    // An unknown label is answered with an event, so the test learns of it instead of waiting for
    // a reply.
    report({{"ev", "error"}, {"what", "no web view " + cmd.value("label", "")}});
    return;
  }
  WebView* v = it->second;
  if (op == "message") {
    v->message(cmd.value("source", ""), cmd.value("text", ""));
  } else if (op == "request") {
    Json r = v->request(cmd.value("uri", ""), cmd.value("range", ""));
    r["ev"] = "response";
    report(r);
  } else if (op == "navigate") {
    // Only puts the question to the host's handler; even an allowed navigation loads nothing here.
    report({{"ev", "navigation"}, {"cancelled", v->navigation(cmd.value("uri", ""), cmd.value("frame", false))}});
  } else if (op == "new-window") {
    report({{"ev", "new-window"}, {"handled", v->new_window(cmd.value("uri", ""))}});
  }
}

// What the host's options say, for the test to check.
Json describe_options(IUnknown* options) {
  Json d = Json::object();
  // Without options the result is an empty object, so "options" is there in every "env" event.
  if (!options) return d;
  ComPtr<ICoreWebView2EnvironmentOptions> o;
  // Each interface is asked for on its own. An options object that lacks one only leaves that
  // interface's keys out.
  if (SUCCEEDED(options->QueryInterface(IID_EnvironmentOptions, reinterpret_cast<void**>(o.put())))) {
    // As the runtime reads them: a null text is no value, unlike an empty one.
    auto text = [&](HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*), const char* key) {
      wchar_t* v = nullptr;
      // Three outcomes stay apart for the test: a failed getter leaves the key out, a null text
      // becomes JSON null, and an empty text stays an empty string.
      if (FAILED((o.get()->*get)(&v))) return;
      d[key] = v ? Json(core::win32::take_task_string(v)) : Json(nullptr);
    };
    text(&ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion, "target");
    text(&ICoreWebView2EnvironmentOptions::get_Language, "language");
    text(&ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments, "arguments");
  }
  ComPtr<ICoreWebView2EnvironmentOptions4> o4;
  if (SUCCEEDED(options->QueryInterface(IID_EnvironmentOptions4, reinterpret_cast<void**>(o4.put())))) {
    UINT32 n = 0;
    ICoreWebView2CustomSchemeRegistration** list = nullptr;
    if (SUCCEEDED(o4->GetCustomSchemeRegistrations(&n, &list))) {
      for (UINT32 i = 0; i < n; ++i) {
        // Takes over the reference the list holds, so each registration is released at the end of
        // its round. The array itself is freed after the loop.
        ComPtr<ICoreWebView2CustomSchemeRegistration> reg(list[i]);
        wchar_t* name = nullptr;
        reg->get_SchemeName(&name);
        BOOL authority = FALSE, secure = FALSE;
        reg->get_HasAuthorityComponent(&authority);
        reg->get_TreatAsSecure(&secure);
        UINT32 count = 0;
        LPWSTR* origins = nullptr;
        Json allowed = Json::array();
        if (SUCCEEDED(reg->GetAllowedOrigins(&count, &origins))) {
          for (UINT32 k = 0; k < count; ++k) allowed.push_back(core::win32::take_task_string(origins[k]));
          // Frees the array that held the pointers, after each text in it has been taken.
          CoTaskMemFree(origins);
        }
        // The key comes into being with the first push, so a host that registers no scheme leaves
        // "schemes" out altogether.
        d["schemes"].push_back(
            {{"name", core::win32::take_task_string(name)}, {"authority", authority != 0}, {"secure", secure != 0},
             {"origins", allowed}});
      }
      CoTaskMemFree(list);
    }
  }
  return d;
}

// Both exported entry points end here and differ only in how. The channel has to be started first,
// since report and on_ui depend on it. The call itself gives S_OK; success or failure reaches the
// host through its handler.
HRESULT create(const char* how, LPCWSTR user_data, IUnknown* options,
               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  start_channel();
  Json e = {{"ev", "env"},
            {"how", how},
            {"user_data", user_data ? from_wide(user_data) : ""},
            {"pid", GetCurrentProcessId()},
            {"cmdline", from_wide(GetCommandLineW())}};
  e["options"] = describe_options(options);
  report(e);
  auto h = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
  // ONDARA_STANDIN_FAIL: an HRESULT to answer with, as a runtime that cannot start would.
  HRESULT answer = S_OK;
  // Base 0 accepts hex as well as decimal: "0x80004005" becomes E_FAIL, whose top bit makes the
  // HRESULT negative and so a failure.
  if (const wchar_t* f = _wgetenv(L"ONDARA_STANDIN_FAIL")) answer = HRESULT(std::wcstoul(f, nullptr, 0));
  on_ui([h, answer] {
    ComPtr<Env> env(new Env());
    // On failure the handler gets the error and a null environment. On success it must take its
    // own reference, because this one ends with the function.
    h->Invoke(answer, SUCCEEDED(answer) ? env.get() : nullptr);
  });
  return S_OK;
}

}  // namespace

extern "C" {

// The first argument is ignored, so the report says "loader" whatever folder the host names.
__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR, LPCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return create("loader", user_data, options, handler);
}

// Here the host says which kind of runtime it found: 1 is reported as "fixed", any other number as
// "installed". The options come as a bare IUnknown, which is why describe_options queries for each
// interface.
__declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL, int32_t kind, LPCWSTR user_data, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return create(kind == 1 ? "fixed" : "installed", user_data, options, handler);
}
}
