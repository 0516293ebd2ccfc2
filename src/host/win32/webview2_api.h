// Our declarations of the WebView2 COM interfaces the host uses, in their published
// method order. Methods the host never calls keep their slot with untyped arguments.
// Interfaces the runtime implements are abstract here; the handlers and options are
// ours (webview2_handlers.h).
#pragma once

#include <objbase.h>
#include <objidl.h>
#include <windows.h>

#include <cstdint>

namespace host::win32::wv2 {

// An add_ method fills this in, and the matching remove_ method takes it back by value to drop
// that one subscription. It is eight bytes wide like the Windows type of the same name; a
// different size would change how remove_ receives it.
struct EventRegistrationToken {
  int64_t value;
};

// The fixed 32-bit type gives the enum the size the runtime reads and writes. It also lets
// get_ResourceContext store values that have no name here.
enum WebResourceContext : int32_t { kResourceAll = 0 };

// Declared ahead because the handler macros and the method signatures below mention these types by
// pointer before their bodies appear.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2HttpResponseHeaders;
struct ICoreWebView2Deferral;
struct ICoreWebView2CustomSchemeRegistration;

// STDMETHOD makes a method virtual, returning HRESULT, with the COM calling convention. A result
// is therefore handed back through a pointer argument, and the HRESULT must be checked before that
// result is used.
#define WV2_M STDMETHOD
// Keeps a vtable slot for an add_ method whose handler type is not declared here; the two pointers
// stand where the handler and the token go. The macro already holds the "= 0", so its uses end in
// a bare semicolon.
#define WV2_UNUSED(name) STDMETHOD(name)(void*, void*) = 0

// A callback interface: IUnknown and one Invoke.
#define WV2_HANDLER(Name, A, B)                         \
  struct Name : IUnknown {                              \
    STDMETHOD(Invoke)(A a, B b) = 0;                    \
  };

// Completion handlers: the first argument tells whether the asynchronous call worked, the second
// carries its result. Check the HRESULT first, since the result means nothing after a failure. A
// pointer received here is the runtime's reference; keeping it past Invoke takes an AddRef.
WV2_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*)
WV2_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*)
WV2_HANDLER(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR)
WV2_HANDLER(ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR)

struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
// Event handlers: the first argument is the web view that raised the event, the second the details
// of this one occurrence. Unlike completion handlers they carry no status and run again for each
// event until removed.
WV2_HANDLER(ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*)
WV2_HANDLER(ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*)
WV2_HANDLER(ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*)
WV2_HANDLER(ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
            ICoreWebView2WebResourceRequestedEventArgs*)

struct ICoreWebView2Environment : IUnknown {
  // Returns before the controller exists. The HRESULT only tells whether the request was taken;
  // the controller, or the reason there is none, arrives in the handler's Invoke.
  WV2_M(CreateCoreWebView2Controller)(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) = 0;
  // The headers are one string of "Name: value" lines joined by CR LF, the form
  // ResourceAnswer::headers is built in. The body goes in as a stream, so its bytes need no text
  // conversion.
  WV2_M(CreateWebResourceResponse)(IStream* content, int32_t status, LPCWSTR reason, LPCWSTR headers,
                                   ICoreWebView2WebResourceResponse** response) = 0;
  // As with the other LPWSTR* results in this header, the callee allocates the string and the
  // caller frees it with CoTaskMemFree.
  WV2_M(get_BrowserVersionString)(LPWSTR* version) = 0;
  WV2_UNUSED(add_NewBrowserVersionAvailable);
  STDMETHOD(remove_NewBrowserVersionAvailable)(EventRegistrationToken) = 0;
};

// The direction is reversed here: the host implements this object and the runtime calls it. A
// getter must return strings allocated with CoTaskMemAlloc, because the runtime frees them; a
// pointer into a std::wstring would corrupt the heap.
struct ICoreWebView2EnvironmentOptions : IUnknown {
  WV2_M(get_AdditionalBrowserArguments)(LPWSTR* value) = 0;
  WV2_M(put_AdditionalBrowserArguments)(LPCWSTR value) = 0;
  WV2_M(get_Language)(LPWSTR* value) = 0;
  WV2_M(put_Language)(LPCWSTR value) = 0;
  WV2_M(get_TargetCompatibleBrowserVersion)(LPWSTR* value) = 0;
  WV2_M(put_TargetCompatibleBrowserVersion)(LPCWSTR value) = 0;
  WV2_M(get_AllowSingleSignOnUsingOSPrimaryAccount)(BOOL* allow) = 0;
  WV2_M(put_AllowSingleSignOnUsingOSPrimaryAccount)(BOOL allow) = 0;
};

// Derives from IUnknown, not from the first options interface, so its own methods start again at
// slot 3. The runtime reaches it through QueryInterface, and one object offers it by inheriting
// from both, as ComObject allows.
struct ICoreWebView2EnvironmentOptions2 : IUnknown {
  WV2_M(get_ExclusiveUserDataFolderAccess)(BOOL* value) = 0;
  WV2_M(put_ExclusiveUserDataFolderAccess)(BOOL value) = 0;
};

struct ICoreWebView2EnvironmentOptions4 : IUnknown {
  // The result is an array allocated with CoTaskMemAlloc whose entries each carry a reference for
  // the caller. The caller releases the entries and frees the array, so an implementation must
  // AddRef what it puts there.
  WV2_M(GetCustomSchemeRegistrations)(UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) = 0;
  WV2_M(SetCustomSchemeRegistrations)(UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) = 0;
};

// Describes one custom scheme to the runtime, which reads it while the environment is being
// created; a scheme cannot be added to an environment that already exists.
struct ICoreWebView2CustomSchemeRegistration : IUnknown {
  WV2_M(get_SchemeName)(LPWSTR* name) = 0;
  WV2_M(get_TreatAsSecure)(BOOL* value) = 0;
  WV2_M(put_TreatAsSecure)(BOOL value) = 0;
  // Both the array and each string in it are allocated for the caller to free with CoTaskMemFree.
  WV2_M(GetAllowedOrigins)(UINT32* count, LPWSTR** origins) = 0;
  WV2_M(SetAllowedOrigins)(UINT32 count, LPCWSTR* origins) = 0;
  WV2_M(get_HasAuthorityComponent)(BOOL* value) = 0;
  WV2_M(put_HasAuthorityComponent)(BOOL value) = 0;
};

// Owns the placement of the web view inside its parent window, while the page itself is reached
// through get_CoreWebView2. Its 23 methods fill slots 3 to 25, which is why
// ICoreWebView2Controller2 goes on at 26.
struct ICoreWebView2Controller : IUnknown {
  WV2_M(get_IsVisible)(BOOL* visible) = 0;
  WV2_M(put_IsVisible)(BOOL visible) = 0;
  WV2_M(get_Bounds)(RECT* bounds) = 0;
  // The RECT goes by value while get_Bounds takes a pointer. Such differences are part of the
  // binary signature, so neither may be changed to match the other.
  WV2_M(put_Bounds)(RECT bounds) = 0;
  WV2_M(get_ZoomFactor)(double* zoom) = 0;
  WV2_M(put_ZoomFactor)(double zoom) = 0;
  WV2_UNUSED(add_ZoomFactorChanged);
  // A remove_ slot keeps its real signature, as a token is all it needs; only its add_ partner is
  // untyped.
  STDMETHOD(remove_ZoomFactorChanged)(EventRegistrationToken) = 0;
  STDMETHOD(SetBoundsAndZoomFactor)(RECT bounds, double zoom) = 0;
  // A plain int32_t stands in for the runtime's enum of reasons, which has the same width.
  WV2_M(MoveFocus)(int32_t reason) = 0;
  WV2_UNUSED(add_MoveFocusRequested);
  STDMETHOD(remove_MoveFocusRequested)(EventRegistrationToken) = 0;
  WV2_UNUSED(add_GotFocus);
  STDMETHOD(remove_GotFocus)(EventRegistrationToken) = 0;
  WV2_UNUSED(add_LostFocus);
  STDMETHOD(remove_LostFocus)(EventRegistrationToken) = 0;
  WV2_UNUSED(add_AcceleratorKeyPressed);
  STDMETHOD(remove_AcceleratorKeyPressed)(EventRegistrationToken) = 0;
  WV2_M(get_ParentWindow)(HWND* parent) = 0;
  WV2_M(put_ParentWindow)(HWND parent) = 0;
  WV2_M(NotifyParentWindowPositionChanged)() = 0;
  // Shuts the web view down. Releasing the last pointer is not the same step, so call this before
  // the parent window and the handlers' state go away.
  WV2_M(Close)() = 0;
  // Gives the caller a reference of its own, which must be released.
  WV2_M(get_CoreWebView2)(ICoreWebView2** webview) = 0;
};

// COREWEBVIEW2_COLOR, passed by value. Only A = 0 (see-through) or 255 is taken.
struct Color {
  // The member order is the memory order, with alpha first. On little-endian x64, A=FF, R=11,
  // G=22, B=33 travels as the 32-bit value 332211FF; a swap of members would swap the channels
  // without any error.
  BYTE A;
  BYTE R;
  BYTE G;
  BYTE B;
};
// Four bytes travel by value in a single register on x64. Padding or a wider member would change
// how put_DefaultBackgroundColor is called.
static_assert(sizeof(Color) == 4);

// Extends the controller's vtable, so the base must stay complete for these two slots to be right.
// A controller pointer must still be turned into this type by QueryInterface with IID_Controller2,
// never by a cast, as an older runtime may not offer it.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  WV2_M(get_DefaultBackgroundColor)(Color* color) = 0;  // 26
  WV2_M(put_DefaultBackgroundColor)(Color color) = 0;   // 27
};

// The trailing numbers are vtable slots; IUnknown holds 0 to 2, so the first method is 3. Lines
// without a number count too: add_NavigationStarting is 7 and its remove_ is 8. Calls go by
// position alone, so one line added, dropped or moved makes each later call land in a different
// method, with no compile error.
struct ICoreWebView2 : IUnknown {
  WV2_M(get_Settings)(ICoreWebView2Settings** settings) = 0;             // 3
  WV2_M(get_Source)(LPWSTR* uri) = 0;                                     // 4
  WV2_M(Navigate)(LPCWSTR uri) = 0;                                       // 5
  WV2_M(NavigateToString)(LPCWSTR html) = 0;                              // 6
  WV2_M(add_NavigationStarting)(ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) = 0;
  STDMETHOD(remove_NavigationStarting)(EventRegistrationToken) = 0;       // 8
  WV2_UNUSED(add_ContentLoading);
  STDMETHOD(remove_ContentLoading)(EventRegistrationToken) = 0;           // 10
  WV2_UNUSED(add_SourceChanged);
  STDMETHOD(remove_SourceChanged)(EventRegistrationToken) = 0;            // 12
  WV2_UNUSED(add_HistoryChanged);
  STDMETHOD(remove_HistoryChanged)(EventRegistrationToken) = 0;           // 14
  WV2_UNUSED(add_NavigationCompleted);
  STDMETHOD(remove_NavigationCompleted)(EventRegistrationToken) = 0;      // 16
  // Slot 17. Navigations inside frames are reported here and not through slot 7, though both take
  // the same handler type; a rule for both kinds needs two subscriptions.
  WV2_M(add_FrameNavigationStarting)(ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) = 0;
  STDMETHOD(remove_FrameNavigationStarting)(EventRegistrationToken) = 0;  // 18
  WV2_UNUSED(add_FrameNavigationCompleted);
  STDMETHOD(remove_FrameNavigationCompleted)(EventRegistrationToken) = 0; // 20
  WV2_UNUSED(add_ScriptDialogOpening);
  STDMETHOD(remove_ScriptDialogOpening)(EventRegistrationToken) = 0;      // 22
  WV2_UNUSED(add_PermissionRequested);
  STDMETHOD(remove_PermissionRequested)(EventRegistrationToken) = 0;      // 24
  WV2_UNUSED(add_ProcessFailed);
  STDMETHOD(remove_ProcessFailed)(EventRegistrationToken) = 0;            // 26
  // Slot 27. The script runs in documents created after it is registered, ahead of their own
  // scripts, so register it and let the handler run before navigating. The string the handler gets
  // is the id that slot 28 takes.
  WV2_M(AddScriptToExecuteOnDocumentCreated)(LPCWSTR script,
                                             ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) = 0;
  WV2_M(RemoveScriptToExecuteOnDocumentCreated)(LPCWSTR id) = 0;          // 28
  // The handler receives the script's value as JSON text: a script that yields the string ok
  // arrives with its quotes, and undefined arrives as null.
  WV2_M(ExecuteScript)(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* h) = 0;  // 29
  STDMETHOD(CapturePreview)(int32_t, IStream*, void*) = 0;                // 30
  WV2_M(Reload)() = 0;                                                    // 31
  // The text must be valid JSON and reaches the page as a parsed value, whereas slot 33 delivers
  // its text as a plain string.
  WV2_M(PostWebMessageAsJson)(LPCWSTR json) = 0;                          // 32
  WV2_M(PostWebMessageAsString)(LPCWSTR text) = 0;                        // 33
  WV2_M(add_WebMessageReceived)(ICoreWebView2WebMessageReceivedEventHandler* h, EventRegistrationToken* t) = 0;
  STDMETHOD(remove_WebMessageReceived)(EventRegistrationToken) = 0;       // 35
  STDMETHOD(CallDevToolsProtocolMethod)(LPCWSTR, LPCWSTR, void*) = 0;     // 36
  WV2_M(get_BrowserProcessId)(UINT32* pid) = 0;                           // 37
  WV2_M(get_CanGoBack)(BOOL* can) = 0;                                    // 38
  WV2_M(get_CanGoForward)(BOOL* can) = 0;                                 // 39
  WV2_M(GoBack)() = 0;                                                    // 40
  WV2_M(GoForward)() = 0;                                                 // 41
  STDMETHOD(GetDevToolsProtocolEventReceiver)(LPCWSTR, void**) = 0;       // 42
  WV2_M(Stop)() = 0;                                                      // 43
  WV2_M(add_NewWindowRequested)(ICoreWebView2NewWindowRequestedEventHandler* h, EventRegistrationToken* t) = 0;
  STDMETHOD(remove_NewWindowRequested)(EventRegistrationToken) = 0;       // 45
  WV2_UNUSED(add_DocumentTitleChanged);
  STDMETHOD(remove_DocumentTitleChanged)(EventRegistrationToken) = 0;     // 47
  WV2_M(get_DocumentTitle)(LPWSTR* title) = 0;                            // 48
  STDMETHOD(AddHostObjectToScript)(LPCWSTR, void*) = 0;                   // 49
  WV2_M(RemoveHostObjectFromScript)(LPCWSTR name) = 0;                    // 50
  WV2_M(OpenDevToolsWindow)() = 0;                                        // 51
  WV2_UNUSED(add_ContainsFullScreenElementChanged);
  STDMETHOD(remove_ContainsFullScreenElementChanged)(EventRegistrationToken) = 0;  // 53
  WV2_M(get_ContainsFullScreenElement)(BOOL* contains) = 0;               // 54
  // Slot 55. Subscribing is not enough: the event is raised only for requests that match a filter
  // added through slot 57.
  WV2_M(add_WebResourceRequested)(ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) = 0;
  STDMETHOD(remove_WebResourceRequested)(EventRegistrationToken) = 0;     // 56
  // The address may hold wildcards, with * for any run of characters. Removing a filter takes the
  // same address and context it was added with.
  WV2_M(AddWebResourceRequestedFilter)(LPCWSTR uri, WebResourceContext context) = 0;     // 57
  WV2_M(RemoveWebResourceRequestedFilter)(LPCWSTR uri, WebResourceContext context) = 0;  // 58
  WV2_UNUSED(add_WindowCloseRequested);
  STDMETHOD(remove_WindowCloseRequested)(EventRegistrationToken) = 0;     // 60
};

// Get and put pairs in a fixed order. BOOL is a four-byte int, so a getter needs a BOOL variable;
// the address of a one-byte C++ bool would let it write past the end.
struct ICoreWebView2Settings : IUnknown {
  WV2_M(get_IsScriptEnabled)(BOOL* v) = 0;
  WV2_M(put_IsScriptEnabled)(BOOL v) = 0;
  WV2_M(get_IsWebMessageEnabled)(BOOL* v) = 0;
  WV2_M(put_IsWebMessageEnabled)(BOOL v) = 0;
  WV2_M(get_AreDefaultScriptDialogsEnabled)(BOOL* v) = 0;
  WV2_M(put_AreDefaultScriptDialogsEnabled)(BOOL v) = 0;
  WV2_M(get_IsStatusBarEnabled)(BOOL* v) = 0;
  WV2_M(put_IsStatusBarEnabled)(BOOL v) = 0;
  WV2_M(get_AreDevToolsEnabled)(BOOL* v) = 0;
  WV2_M(put_AreDevToolsEnabled)(BOOL v) = 0;
  WV2_M(get_AreDefaultContextMenusEnabled)(BOOL* v) = 0;
  WV2_M(put_AreDefaultContextMenusEnabled)(BOOL v) = 0;
  WV2_M(get_AreHostObjectsAllowed)(BOOL* v) = 0;
  WV2_M(put_AreHostObjectsAllowed)(BOOL v) = 0;
  WV2_M(get_IsZoomControlEnabled)(BOOL* v) = 0;
  WV2_M(put_IsZoomControlEnabled)(BOOL v) = 0;
  WV2_M(get_IsBuiltInErrorPageEnabled)(BOOL* v) = 0;
  WV2_M(put_IsBuiltInErrorPageEnabled)(BOOL v) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  // The address of the document that sent the message, which lets a handler tell its own pages
  // from others before acting on the text.
  WV2_M(get_Source)(LPWSTR* source) = 0;
  WV2_M(get_WebMessageAsJson)(LPWSTR* json) = 0;
  // Succeeds only when the page posted a string. For an object it fails and get_WebMessageAsJson
  // must be used, which would give a posted string with quotes around it.
  WV2_M(TryGetWebMessageAsString)(LPWSTR* text) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  WV2_M(get_Uri)(LPWSTR* uri) = 0;
  WV2_M(get_IsUserInitiated)(BOOL* v) = 0;
  WV2_M(get_IsRedirected)(BOOL* v) = 0;
  WV2_M(get_RequestHeaders)(ICoreWebView2HttpRequestHeaders** headers) = 0;
  WV2_M(get_Cancel)(BOOL* cancel) = 0;
  // There is no deferral among these methods, so the decision must be made before Invoke returns.
  WV2_M(put_Cancel)(BOOL cancel) = 0;
  WV2_M(get_NavigationId)(UINT64* id) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  WV2_M(get_Uri)(LPWSTR* uri) = 0;
  WV2_M(put_NewWindow)(ICoreWebView2* window) = 0;
  WV2_M(get_NewWindow)(ICoreWebView2** window) = 0;
  // TRUE with no window set through put_NewWindow stops the popup. If it is left FALSE, the
  // runtime opens a window of its own.
  WV2_M(put_Handled)(BOOL handled) = 0;
  WV2_M(get_Handled)(BOOL* handled) = 0;
  WV2_M(get_IsUserInitiated)(BOOL* v) = 0;
  WV2_M(GetDeferral)(ICoreWebView2Deferral** deferral) = 0;
  STDMETHOD(get_WindowFeatures)(void** features) = 0;
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  WV2_M(get_Request)(ICoreWebView2WebResourceRequest** request) = 0;
  WV2_M(get_Response)(ICoreWebView2WebResourceResponse** response) = 0;
  // Set the response before Invoke returns, or take a deferral first. With none set, the request
  // goes on to the runtime's normal loading.
  WV2_M(put_Response)(ICoreWebView2WebResourceResponse* response) = 0;
  WV2_M(GetDeferral)(ICoreWebView2Deferral** deferral) = 0;
  WV2_M(get_ResourceContext)(WebResourceContext* context) = 0;
};

// Carries the inputs that answer_resource works from: the address, the method and, through
// get_Headers, the Range value.
struct ICoreWebView2WebResourceRequest : IUnknown {
  WV2_M(get_Uri)(LPWSTR* uri) = 0;
  WV2_M(put_Uri)(LPCWSTR uri) = 0;
  WV2_M(get_Method)(LPWSTR* method) = 0;
  WV2_M(put_Method)(LPCWSTR method) = 0;
  WV2_M(get_Content)(IStream** content) = 0;
  WV2_M(put_Content)(IStream* content) = 0;
  WV2_M(get_Headers)(ICoreWebView2HttpRequestHeaders** headers) = 0;
};

struct ICoreWebView2WebResourceResponse : IUnknown {
  WV2_M(get_Content)(IStream** content) = 0;
  WV2_M(put_Content)(IStream* content) = 0;
  WV2_M(get_Headers)(ICoreWebView2HttpResponseHeaders** headers) = 0;
  WV2_M(get_StatusCode)(int32_t* status) = 0;
  WV2_M(put_StatusCode)(int32_t status) = 0;
  WV2_M(get_ReasonPhrase)(LPWSTR* reason) = 0;
  WV2_M(put_ReasonPhrase)(LPCWSTR reason) = 0;
};

struct ICoreWebView2HttpRequestHeaders : IUnknown {
  WV2_M(GetHeader)(LPCWSTR name, LPWSTR* value) = 0;
  // The iterator type is not declared in this header, so it is left as void**; the same holds for
  // GetIterator.
  STDMETHOD(GetHeaders)(LPCWSTR name, void** iterator) = 0;
  WV2_M(Contains)(LPCWSTR name, BOOL* contains) = 0;
  WV2_M(SetHeader)(LPCWSTR name, LPCWSTR value) = 0;
  WV2_M(RemoveHeader)(LPCWSTR name) = 0;
  STDMETHOD(GetIterator)(void** iterator) = 0;
};

// Keeps an event open after its Invoke has returned. Complete must be called on each path, errors
// included, or the request it belongs to stays pending.
struct ICoreWebView2Deferral : IUnknown {
  WV2_M(Complete)() = 0;
};

#undef WV2_HANDLER
#undef WV2_UNUSED
#undef WV2_M

// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} as a constant.
constexpr GUID guid(uint32_t a, uint16_t b, uint16_t c, uint64_t d) {
  // Takes the last two groups of the written form as one number and stores its highest byte first.
  // For IID_Environment the bytes become A2 96 23 43 6F 46 A1 FC, which reads as A296-23436F46A1FC
  // whatever the byte order of the machine.
  return GUID{a, b, c,
              {uint8_t(d >> 56), uint8_t(d >> 48), uint8_t(d >> 40), uint8_t(d >> 32), uint8_t(d >> 24),
               uint8_t(d >> 16), uint8_t(d >> 8), uint8_t(d)}};
}

// Nothing ties an id to its struct at compile time. A wrong digit shows up only at run time, as
// E_NOINTERFACE from a QueryInterface.
inline constexpr GUID IID_Environment = guid(0xB96D755E, 0x0319, 0x4E92, 0xA29623436F46A1FC);
// ComObject matches ids to interfaces by position, so an object offering several options
// interfaces must list these ids in the order of its template arguments.
inline constexpr GUID IID_EnvironmentOptions = guid(0x2FDE08A8, 0x1E9A, 0x4766, 0x8C0595A9CEB9D1C5);
inline constexpr GUID IID_EnvironmentOptions2 = guid(0xFF85C98A, 0x1BA7, 0x4A6B, 0x90C82B752C89E9E2);
inline constexpr GUID IID_EnvironmentOptions4 = guid(0xAC52D13F, 0x0D38, 0x475A, 0x9DCA876580D6793E);
inline constexpr GUID IID_CustomSchemeRegistration = guid(0xD60AC92C, 0x37A6, 0x4B26, 0xA39E95CFE59047BB);
// Handler ids are what make_callback takes; the id must belong to the interface given as its first
// template argument, or the runtime's QueryInterface on the callback is refused.
inline constexpr GUID IID_EnvironmentCompleted = guid(0x4E8A3389, 0xC9D8, 0x4BD2, 0xB6B5124FEE6CC14D);
inline constexpr GUID IID_ControllerCompleted = guid(0x6C4819F3, 0xC9B7, 0x4260, 0x8127C9F5BDE7F68C);
inline constexpr GUID IID_Controller = guid(0x4D00C0D1, 0x9434, 0x4EB6, 0x80788697A560334F);
inline constexpr GUID IID_Controller2 = guid(0xC979903E, 0xD4CA, 0x4228, 0x92EB47EE3FA96EAB);
inline constexpr GUID IID_WebView = guid(0x76ECEACB, 0x0462, 0x4D94, 0xAC83423A6793775E);
inline constexpr GUID IID_Settings = guid(0xE562E4F0, 0xD7FA, 0x43AC, 0x8D71C05150499F00);
inline constexpr GUID IID_WebMessageReceivedHandler = guid(0x57213F19, 0x00E6, 0x49FA, 0x8E07898EA01ECBD2);
inline constexpr GUID IID_WebMessageReceivedArgs = guid(0x0F99A40C, 0xE962, 0x4207, 0x9E92E3D542EFF849);
inline constexpr GUID IID_NavigationStartingHandler = guid(0x9ADBE429, 0xF36D, 0x432B, 0x9DDCF8881FBD76E3);
inline constexpr GUID IID_NavigationStartingArgs = guid(0x5B495469, 0xE119, 0x438A, 0x9B187604F25F2E49);
inline constexpr GUID IID_NewWindowRequestedHandler = guid(0xD4C185FE, 0xC81C, 0x4989, 0x97AF2D3FA7AB5651);
inline constexpr GUID IID_NewWindowRequestedArgs = guid(0x34ACB11C, 0xFC37, 0x4418, 0x9132F9C21D1EAFB9);
inline constexpr GUID IID_WebResourceRequestedHandler = guid(0xAB00B74C, 0x15F1, 0x4646, 0x80E8E76341D25D71);
inline constexpr GUID IID_WebResourceRequestedArgs = guid(0x453E667F, 0x12C7, 0x49D4, 0xBE6DDDBE7956F57A);
inline constexpr GUID IID_WebResourceRequest = guid(0x97055CD4, 0x512C, 0x4264, 0x8B5FE3F446CEA6A5);
inline constexpr GUID IID_WebResourceResponse = guid(0xAAFCC94F, 0xFA27, 0x48FD, 0x97DF830EF75AAEC9);
inline constexpr GUID IID_HttpRequestHeaders = guid(0xE86CAC0E, 0x5523, 0x465C, 0xB5368FB9FC8C8C60);
inline constexpr GUID IID_ExecuteScriptCompleted = guid(0x49511172, 0xCC67, 0x4BCA, 0x9923137112F4C4CC);
inline constexpr GUID IID_AddScriptCompleted = guid(0xB99369F3, 0x9B11, 0x47B5, 0xBC6F8E7895FCEA17);
inline constexpr GUID IID_Deferral = guid(0xC10E7F7B, 0xB585, 0x46F0, 0xA6238BEFBF3E4EE0);

// The documented entry point of WebView2Loader.dll.
using CreateEnvironmentWithOptionsFn = HRESULT(STDAPICALLTYPE*)(
    LPCWSTR browser_folder, LPCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// Narrow text, because GetProcAddress takes export names as char strings.
inline constexpr const char* kCreateEnvironmentExport = "CreateCoreWebView2EnvironmentWithOptions";

// The runtime client library's entry point, which the loader calls: (1, 0 installed or
// 1 fixed-version folder, user-data folder, options, handler).
using CreateInternalFn = HRESULT(STDAPICALLTYPE*)(BOOL, int32_t runtime_kind, LPCWSTR user_data_folder,
                                                  IUnknown* options,
                                                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// Its signature differs from the loader's export, so the name and CreateInternalFn must be used
// together.
inline constexpr const char* kCreateInternalExport = "CreateWebViewEnvironmentWithOptionsInternal";

// The runtime's client id in the EdgeUpdate keys, and the SDK version our declarations
// are written against (the options object reports it).
inline constexpr const wchar_t* kRuntimeClientKey = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// Four dotted numbers, the same shape file_version builds, so the two can be compared part by
// part.
inline constexpr const wchar_t* kTargetBrowserVersion = L"145.0.3800.47";

}  // namespace host::win32::wv2
