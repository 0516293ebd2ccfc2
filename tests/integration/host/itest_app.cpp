// The program as it starts for real (shell::run with the real context, dispatcher,
// setup and GTK back end), plus a control plugin that the integration tests drive
// through standard input: one JSON request a line, one JSON answer a line on standard
// output. Test-only.
//   {"id":N,"op":"eval","label":L,"js":BODY}  BODY runs as an async function in the page
//   {"id":N,"op":"windows"}                   labels in creation order, visibility, ids, event path
//   {"id":N,"op":"tray","item":ID}            activates a tray menu item's widget
//   {"id":N,"op":"tray-info"}                 the tray icon's tooltip
//   {"id":N,"op":"emit-from-thread","event":E,"payload":P}
//   {"id":N,"op":"close","label":L}           a close request, as the window manager sends it
//   {"id":N,"op":"screenshot","path":P}       the screen as PNG
//   {"id":N,"op":"snapshot","label":L,"path":P} the window's page as its web view paints it, PNG
//   {"id":N,"op":"dialog","choose":P|null}    answers the open file dialog, as its buttons would
//   {"id":N,"op":"first-frame","label":L}    the first frame the window showed on the screen:
//                                             {x, y, w, h, white (share of white pixels), centre [r,g,b]},
//                                             null before it was shown
//   {"id":N,"op":"first-map","label":L}      the X window's size as the server mapped it first:
//                                             {w, h}, null before it was mapped
//   {"id":N,"op":"origin","label":L}          where the window's page starts on the screen
//                                             {x, y, scale}, for pointing at its elements
// With --fail-setup the setup hook fails with "falha forçada". With --main-load-unseen
// the back end never hears of the main page's load (as if it never ended).
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/image.h"
#include "core/json.h"
#include "core/panic.h"
#include "host/gtk/gtk_backend.h"
#include "host/gtk/gtk_window.h"
#include "host/host.h"
#include "shell/app_run.h"

using core::json::Json;

namespace {

host::Host* g_host = nullptr;
FILE* g_answers = stdout;

void answer(const Json& id, bool ok, Json value) {
  Json a = Json::object();
  a["id"] = id;
  a["ok"] = ok;
  a["value"] = std::move(value);
  std::string line = core::json::dump(a) + "\n";
  std::fwrite(line.data(), 1, line.size(), g_answers);
  std::fflush(g_answers);
}

Json screenshot(const std::string& path) {
  GdkWindow* root = gdk_get_default_root_window();
  int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
  host::gtk::GObjectPtr<GdkPixbuf> owned(gdk_pixbuf_get_from_window(root, 0, 0, w, h));
  GdkPixbuf* pb = owned.get();
  if (!pb) return "no screen";
  core::Image img{uint32_t(w), uint32_t(h)};
  int stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
  const guchar* px = gdk_pixbuf_get_pixels(pb);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const guchar* s = px + y * stride + x * n;
      uint8_t* d = img.px(uint32_t(x), uint32_t(y));
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = 255;
    }
  auto png = core::encode_png(img);
  if (!png) return png.error();
  auto wr = core::write_file(core::u8path(path), std::string_view(reinterpret_cast<char*>(png->data()), png->size()));
  return wr ? Json(nullptr) : Json(wr.error());
}

// What each window first showed, taken from the screen right after its first draw.
std::map<std::string, Json> g_first_frames;

void watch_first_frame(const std::string& label, GtkWidget* window) {
  struct Watch {
    std::string label;
    GtkWidget* window;
    gulong handler = 0;
  };
  auto* w = new Watch{label, window};
  // The handler owns its watch (a window destroyed before it ever draws frees it too);
  // the first draw hands a copy to the idle call.
  w->handler = g_signal_connect_data(
      window, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer data) -> gboolean {
        auto* watch = new Watch(*static_cast<Watch*>(data));
        g_signal_handler_disconnect(widget, watch->handler);
        // Once this frame has reached the X server.
        g_idle_add_full(G_PRIORITY_HIGH_IDLE, +[](gpointer d) -> gboolean {
          std::unique_ptr<Watch> watch(static_cast<Watch*>(d));
          GdkWindow* gdk = gtk_widget_get_window(watch->window);
          gdk_display_sync(gdk_window_get_display(gdk));
          int x = 0, y = 0, w = gdk_window_get_width(gdk), h = gdk_window_get_height(gdk);
          gdk_window_get_origin(gdk, &x, &y);
          host::gtk::GObjectPtr<GdkPixbuf> pb(
              gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, w, h));
          if (!pb) return G_SOURCE_REMOVE;
          int stride = gdk_pixbuf_get_rowstride(pb.get()), n = gdk_pixbuf_get_n_channels(pb.get());
          const guchar* px = gdk_pixbuf_get_pixels(pb.get());
          long white = 0;
          for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx) {
              const guchar* p = px + yy * stride + xx * n;
              if (p[0] > 240 && p[1] > 240 && p[2] > 240) ++white;
            }
          const guchar* c = px + (h / 2) * stride + (w / 2) * n;
          g_first_frames[watch->label] = Json{{"x", x}, {"y", y}, {"w", w}, {"h", h}, {"white", double(white) / double(w * h)},
                                             {"centre", Json::array({c[0], c[1], c[2]})}};
          return G_SOURCE_REMOVE;
        }, watch, nullptr);
        return FALSE;
      }),
      w, +[](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, G_CONNECT_AFTER);
}

// The X window's size when the server first mapped it: the size it was created with, as
// changed by the configure notifications before the map, in the server's order.
std::map<std::string, Json> g_first_maps;

void watch_first_map(const std::string& label, GtkWidget* window) {
  struct Watch {
    std::string label;
    int w, h;
  };
  // Held here, not by the window's filter list, which a destroyed window frees without
  // its data.
  static std::vector<std::unique_ptr<Watch>> watches;
  GdkWindow* gdk = gtk_widget_get_window(window);
  watches.push_back(std::make_unique<Watch>(Watch{label, gdk_window_get_width(gdk), gdk_window_get_height(gdk)}));
  Watch* watch = watches.back().get();
  gdk_window_add_filter(gdk, +[](GdkXEvent* xe, GdkEvent*, gpointer data) -> GdkFilterReturn {
    auto* w = static_cast<Watch*>(data);
    const XEvent* e = static_cast<XEvent*>(xe);
    if (e->type == ConfigureNotify) {
      w->w = e->xconfigure.width;
      w->h = e->xconfigure.height;
    } else if (e->type == MapNotify && !g_first_maps.contains(w->label)) {
      g_first_maps[w->label] = Json{{"w", w->w}, {"h", w->h}};
    }
    return GDK_FILTER_CONTINUE;
  }, watch);
}

void handle(const std::string& line) {
  auto parsed = core::json::parse(line);
  if (!parsed || !parsed->is_object()) return;
  const Json& req = *parsed;
  Json id = req.value("id", Json(nullptr));
  std::string op = req.value("op", "");
  auto& backend = static_cast<host::gtk::GtkBackend&>(g_host->backend());
  if (op == "eval") {
    backend.call_async(req.value("label", ""), req.value("js", ""), [id](bool ok, std::string text) {
      if (!ok) return answer(id, false, text);
      auto v = core::json::parse(text);
      answer(id, true, v ? *v : Json(text));
    });
  } else if (op == "windows") {
    Json list = Json::array();
    for (const auto& label : backend.labels()) {
      host::Window* w = backend.window(label);
      auto* gw = static_cast<host::gtk::GtkHostWindow*>(w);
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gw->gtk_window()));
      list.push_back(Json{{"label", label},
                          {"visible", w->is_visible()},
                          {"viewable", gdk && gdk_window_is_viewable(gdk)},
                          {"xid", w->native_handle().value_or(0)},
                          {"events_by_message", gw->events_by_message()}});
    }
    answer(id, true, list);
  } else if (op == "tray") {
    answer(id, backend.activate_tray_item("main-tray", req.value("item", "")), nullptr);
  } else if (op == "tray-info") {
    host::Tray* t = g_host->tray("main-tray");
    answer(id, t != nullptr, t ? Json(t->tooltip()) : Json(nullptr));
  } else if (op == "emit-from-thread") {
    std::string event = req.value("event", "");
    Json payload = req.value("payload", Json(nullptr));
    std::thread([event, payload] { g_host->emit(event, payload); }).join();
    answer(id, true, nullptr);
  } else if (op == "close") {
    host::Window* w = backend.window(req.value("label", ""));
    if (!w) return answer(id, false, "no such window");
    gtk_window_close(static_cast<host::gtk::GtkHostWindow*>(w)->gtk_window());
    answer(id, true, nullptr);
  } else if (op == "dialog") {
    GtkWidget* dialog = nullptr;
    host::gtk::GListPtr all(gtk_window_list_toplevels());
    for (GList* w = all.get(); w; w = w->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) dialog = GTK_WIDGET(w->data);
    if (!dialog) return answer(id, false, "no dialog");
    Json choose = req.value("choose", Json(nullptr));
    answer(id, true, gtk_window_get_title(GTK_WINDOW(dialog)) ? Json(gtk_window_get_title(GTK_WINDOW(dialog))) : Json(nullptr));
    if (choose.is_string()) {
      // The chooser changes folder in the background; it is answered once it is there.
      g_signal_connect(dialog, "current-folder-changed", G_CALLBACK(+[](GtkFileChooser* c, gpointer) {
                         g_signal_handlers_disconnect_matched(c, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                                              GINT_TO_POINTER(1));
                         gtk_dialog_response(GTK_DIALOG(c), GTK_RESPONSE_ACCEPT);
                       }),
                       GINT_TO_POINTER(1));
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), choose.get<std::string>().c_str());
    } else {
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    }
  } else if (op == "first-map") {
    auto it = g_first_maps.find(req.value("label", ""));
    answer(id, true, it == g_first_maps.end() ? Json() : it->second);
  } else if (op == "first-frame") {
    auto it = g_first_frames.find(req.value("label", ""));
    answer(id, true, it == g_first_frames.end() ? Json(nullptr) : it->second);
  } else if (op == "origin") {
    host::Window* w = backend.window(req.value("label", ""));
    if (!w) return answer(id, false, "no such window");
    GtkWidget* view = GTK_WIDGET(static_cast<host::gtk::GtkHostWindow*>(w)->view());
    GdkWindow* gdk = gtk_widget_get_window(view);
    if (!gdk || !gtk_widget_get_mapped(view)) return answer(id, false, "not on the screen");
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    // A view without a window of its own lies inside its parent's at its allocation.
    if (!gtk_widget_get_has_window(view)) {
      GtkAllocation a;
      gtk_widget_get_allocation(view, &a);
      x += a.x;
      y += a.y;
    }
    answer(id, true, Json{{"x", x}, {"y", y}, {"scale", gtk_widget_get_scale_factor(view)}});
  } else if (op == "screenshot") {
    Json r = screenshot(req.value("path", ""));
    answer(id, r.is_null(), r);
  } else if (op == "snapshot") {
    // The page of one window as its web view paints it now.
    host::Window* w = backend.window(req.value("label", ""));
    if (!w) return answer(id, false, "no such window");
    struct Shot {
      Json id;
      std::string path;
    };
    webkit_web_view_get_snapshot(
        static_cast<host::gtk::GtkHostWindow*>(w)->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
        WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* view, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Shot> shot(static_cast<Shot*>(data));
          GError* err = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, &err);
          if (!surface) {
            answer(shot->id, false, err ? err->message : "no snapshot");
            if (err) g_error_free(err);
            return;
          }
          bool ok = cairo_surface_write_to_png(surface, shot->path.c_str()) == CAIRO_STATUS_SUCCESS;
          cairo_surface_destroy(surface);
          answer(shot->id, ok, ok ? Json(nullptr) : Json("cannot write the snapshot"));
        },
        new Shot{id, req.value("path", "")});
  } else {
    answer(id, false, "unknown op");
  }
}

gboolean on_stdin(GIOChannel* ch, GIOCondition cond, gpointer) {
  return host::gtk::guarded("itest::control", [&]() -> gboolean {
    if (cond & (G_IO_HUP | G_IO_ERR)) {
      // The test has gone: end like the real program would never do on its own.
      gtk_main_quit();
      return FALSE;
    }
    gchar* raw = nullptr;
    gsize len = 0;
    if (g_io_channel_read_line(ch, &raw, &len, nullptr, nullptr) != G_IO_STATUS_NORMAL) return TRUE;
    host::gtk::GCharPtr text(raw);
    handle(std::string(text.get(), len));
    return TRUE;
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Answers go to a descriptor of our own, closed on exec: the web processes that
  // inherit standard output must not keep the test's pipe open after we end.
  int answers = fcntl(1, F_DUPFD_CLOEXEC, 3);
  int devnull = open("/dev/null", O_WRONLY);
  if (answers < 0 || devnull < 0 || dup2(devnull, 1) < 0) return 1;
  close(devnull);
  g_answers = fdopen(answers, "w");
  bool fail_setup = false, main_load_unseen = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fail-setup") == 0) fail_setup = true;
    if (std::strcmp(argv[i], "--main-load-unseen") == 0) main_load_unseen = true;
  }
  return core::guarded_main([&] {
    return shell::run([fail_setup, main_load_unseen](host::Builder& b) {
      b.plugin({"itest-control", "", [main_load_unseen](host::App& app) {
                  g_host = static_cast<host::Host*>(&app);
                  auto& backend = static_cast<host::gtk::GtkBackend&>(g_host->backend());
                  if (main_load_unseen) {
                    // Before the loop runs, so before the page can have loaded.
                    auto* main = static_cast<host::gtk::GtkHostWindow*>(backend.window("main"));
                    g_signal_handlers_disconnect_matched(main->view(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                                         main);
                  }
                  for (const auto& label : backend.labels()) {
                    auto* window =
                        GTK_WIDGET(static_cast<host::gtk::GtkHostWindow*>(backend.window(label))->gtk_window());
                    watch_first_frame(label, window);
                    watch_first_map(label, window);
                  }
                  // The watch keeps its own reference to the channel.
                  std::unique_ptr<GIOChannel, decltype(&g_io_channel_unref)> ch(g_io_channel_unix_new(0),
                                                                                g_io_channel_unref);
                  g_io_add_watch(ch.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
                }});
      if (fail_setup) b.setup([](host::App&) { return core::Result<void>(core::Err("falha forçada")); });
    });
  });
}
