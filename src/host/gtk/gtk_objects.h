// Owning aliases for the GTK and cairo handles of the back end, beside the GLib ones every
// subsystem shares: logic never unrefs or frees by hand.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "core/linux/glib_ptr.h"
#include "core/panic.h"

namespace host::gtk {

using core::guarded;
using core::glib::error_text;
using core::glib::GBytesPtr;
using core::glib::GCharPtr;
using core::glib::GErrorPtr;
using core::glib::GListPtr;
using core::glib::GMainContextPtr;
using core::glib::GMainLoopPtr;
using core::glib::GObjectPtr;
using core::glib::GSourcePtr;
using core::glib::GStringListPtr;

struct CairoRegionDestroy {
  void operator()(cairo_region_t* r) const {
    if (r) cairo_region_destroy(r);
  }
};
using CairoRegionPtr = std::unique_ptr<cairo_region_t, CairoRegionDestroy>;

// A toplevel window belongs to GTK's list of toplevels until it is destroyed.
struct WidgetDestroy {
  void operator()(GtkWidget* w) const {
    if (w) gtk_widget_destroy(w);
  }
};
using ToplevelPtr = std::unique_ptr<GtkWidget, WidgetDestroy>;

}  // namespace host::gtk
