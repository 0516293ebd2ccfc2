// The smallest GTK + WebKitGTK program that shows a built page as the program does: one
// window of the main window's size with one web view, shown at once, its page and the
// page's root-absolute scripts and styles served from the page's folder on a scheme of
// its own. The baseline of the rest benchmark. (The page's calls to the program find no
// program here and fail; it paints all the same.)
//   minimal_webkit DIST/PAGE.html
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

const char* g_root = nullptr;

void serve(WebKitURISchemeRequest* request, gpointer) {
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  GError* err = nullptr;
  if (!path || std::strstr(path, "..")) {
    err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not here");
  } else {
    gchar* file = g_build_filename(g_root, path, nullptr);
    GFile* f = g_file_new_for_path(file);
    if (GFileInputStream* in = g_file_read(f, nullptr, &err)) {
      gchar* type = g_content_type_guess(file, nullptr, 0, nullptr);
      gchar* mime = g_content_type_get_mime_type(type);
      webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(in), -1, mime);
      g_free(mime);
      g_free(type);
      g_object_unref(in);
    }
    g_object_unref(f);
    g_free(file);
  }
  if (err) {
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  gtk_init(&argc, &argv);
  gchar* root = g_path_get_dirname(argv[1]);
  gchar* name = g_path_get_basename(argv[1]);
  g_root = root;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "page", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_role(GTK_WINDOW(window), "main");
  gtk_window_set_default_size(GTK_WINDOW(window), 880, 560);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gchar* uri = g_strconcat("page://localhost/", name, nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  g_free(name);
  g_free(root);
  return 0;
}
