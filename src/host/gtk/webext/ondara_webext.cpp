// Loaded by the web process: events from the program arrive as user messages without a
// reply and go straight to the page bridge's event function. Evaluating a script for each
// one (the fallback while this is not loaded) costs a fresh compile in the page and a
// reply back to the program for every event, which for the level meter's ten readings a
// second was most of what it cost.
#include <webkit2/webkit-web-extension.h>

#include <cstring>

namespace {

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), "ondara-event") != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) return TRUE;
  const char* event = nullptr;
  const char* payload_json = nullptr;
  g_variant_get(params, "(&s&s)", &event, &payload_json);
  // The pages have no frames of their own; the main frame's is the only one there is.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
  JSCContext* ctx = webkit_frame_get_js_context(frame);
  JSCValue* ipc = jsc_context_get_value(ctx, "__ONDARA_IPC__");
  // Before the bridge runs (a page that is loading) the event is dropped, as a script
  // guarded by the bridge's presence would do.
  if (jsc_value_is_object(ipc)) {
    JSCValue* payload = jsc_value_new_from_json(ctx, payload_json);
    JSCValue* result = jsc_value_object_invoke_method(ipc, "event", G_TYPE_STRING, event, JSC_TYPE_VALUE, payload,
                                                      G_TYPE_NONE);
    if (result) g_object_unref(result);
    if (payload) g_object_unref(payload);
    jsc_context_clear_exception(ctx);
  }
  g_object_unref(ipc);
  g_object_unref(ctx);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
  // The program sends events this way only once it has heard this.
  webkit_web_page_send_message_to_view(page, webkit_user_message_new("ondara-webext-ready", nullptr), nullptr,
                                       nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
