// Owning aliases for the GLib, GObject and GTK handles of the back end: logic never
// unrefs or frees by hand.
#pragma once

#include <glib-object.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace host::gtk {

template <class T>
struct GObjectUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GBytesUnref {
  void operator()(GBytes* b) const {
    if (b) g_bytes_unref(b);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct CairoRegionDestroy {
  void operator()(cairo_region_t* r) const {
    if (r) cairo_region_destroy(r);
  }
};
using CairoRegionPtr = std::unique_ptr<cairo_region_t, CairoRegionDestroy>;

struct GListFree {
  void operator()(GList* l) const { g_list_free(l); }
};
using GListPtr = std::unique_ptr<GList, GListFree>;

struct GSListFreeFull {
  void operator()(GSList* l) const { g_slist_free_full(l, g_free); }
};
using GStringListPtr = std::unique_ptr<GSList, GSListFreeFull>;  // a list of g_malloc'd texts

// A toplevel window belongs to GTK's list of toplevels until it is destroyed.
struct WidgetDestroy {
  void operator()(GtkWidget* w) const {
    if (w) gtk_widget_destroy(w);
  }
};
using ToplevelPtr = std::unique_ptr<GtkWidget, WidgetDestroy>;

inline std::string error_text(const GError* e) { return e && e->message ? e->message : "unknown error"; }

[[noreturn]] void die_on_callback_panic(const char* where) noexcept;

// Runs a C callback's body; a failure that reaches the C frames ends the process as a
// panic instead of unwinding through them.
template <class F>
auto guarded(const char* where, F&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    die_on_callback_panic(where);
  }
}

}  // namespace host::gtk
