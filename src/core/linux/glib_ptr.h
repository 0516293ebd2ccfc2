// Owning aliases for GLib and GObject handles, for every subsystem's GLib code (GIO, GTK,
// libsoup): logic never unrefs or frees by hand.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

namespace core::glib {

// Gives back one reference, so the pointer must own one: wrapping a borrowed object without
// g_object_ref first would release somebody else's.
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

// Memory got from g_bytes_get_data stays valid only while some reference is held, so it must not
// outlive the last owner.
struct GBytesUnref {
  void operator()(GBytes* b) const {
    if (b) g_bytes_unref(b);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GMainContextUnref {
  void operator()(GMainContext* c) const {
    if (c) g_main_context_unref(c);
  }
};
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;

struct GMainLoopUnref {
  void operator()(GMainLoop* l) const {
    if (l) g_main_loop_unref(l);
  }
};
using GMainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopUnref>;

// Dropping this reference does not detach the source: a context it is attached to holds its own
// until g_source_destroy.
struct GSourceUnref {
  void operator()(GSource* s) const {
    if (s) g_source_unref(s);
  }
};
using GSourcePtr = std::unique_ptr<GSource, GSourceUnref>;

// Frees the list nodes only; whatever the elements point to stays with its owner.
struct GListFree {
  void operator()(GList* l) const { g_list_free(l); }
};
using GListPtr = std::unique_ptr<GList, GListFree>;

struct GSListFreeFull {
  void operator()(GSList* l) const { g_slist_free_full(l, g_free); }
};
using GStringListPtr = std::unique_ptr<GSList, GSListFreeFull>;  // a list of g_malloc'd texts

// Returns a copy, so the text outlives the GError; a null error or null message gives the
// fallback.
inline std::string error_text(const GError* e) { return e && e->message ? e->message : "unknown error"; }

}  // namespace core::glib
