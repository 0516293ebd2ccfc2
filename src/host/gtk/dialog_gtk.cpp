// The file dialog: a GTK file chooser, modal to the asking page's window, answered
// when the user closes it (the event loop keeps running meanwhile).
#include "host/gtk/gtk_backend.h"
#include "host/gtk/gtk_window.h"

namespace host::gtk {

namespace {

// Carries one dialog's state from open_dialog to on_response through the signal's raw data
// pointer, so a single response may consume it.
struct Pending {
  std::function<void(core::json::Json)> done;
  bool multiple = false;
  ToplevelPtr dialog;  // destroyed with the answer
};

// Takes ownership of the Pending outside the guarded block, so the dialog still exists while done
// runs and is released when this function returns.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  guarded("host::gtk::dialog", [&] {
    // data is freed on return, so no later response may reach this handler with it.
    g_signal_handlers_disconnect_by_data(dialog, data);
    core::json::Json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
      GStringListPtr files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
      core::json::Json list = core::json::Json::array();
      for (GSList* f = files.get(); f; f = f->next) list.push_back(static_cast<char*>(f->data));
      // With multiple set, picking /a and /b answers the array ["/a","/b"]; without it, picking /a
      // answers the plain string "/a". Cancelling or closing the dialog leaves the answer null.
      if (p->multiple)
        answer = list;
      else if (!list.empty())
        answer = list[0];
    }
    p->done(answer);
  });
}

}  // namespace

void GtkBackend::open_dialog(const std::string& parent_label, const DialogOptions& o,
                             std::function<void(core::json::Json)> done) {
  // An unknown label gives null, and the dialog then opens without a parent window.
  auto* parent = static_cast<GtkHostWindow*>(window(parent_label));
  GtkFileChooserAction action = o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* d = gtk_file_chooser_dialog_new(o.title.empty() ? nullptr : o.title.c_str(),
                                             parent ? parent->gtk_window() : nullptr, action, "_Cancelar",
                                             GTK_RESPONSE_CANCEL, "_Abrir", GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(d);
  gtk_file_chooser_set_select_multiple(chooser, o.multiple);
  if (!o.default_path.empty()) gtk_file_chooser_set_current_folder(chooser, o.default_path.c_str());
  for (const auto& [name, exts] : o.filters) {
    GtkFileFilter* f = gtk_file_filter_new();  // the chooser takes it
    gtk_file_filter_set_name(f, name.c_str());
    // Extensions are expected without their dot: "png" becomes the pattern "*.png".
    for (const auto& e : exts) gtk_file_filter_add_pattern(f, ("*." + e).c_str());
    gtk_file_chooser_add_filter(chooser, f);
  }
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  // multiple is copied because o is a reference, and the response comes after this function has
  // returned.
  auto* pending = new Pending{std::move(done), o.multiple, ToplevelPtr(d)};  // freed by on_response
  g_signal_connect(d, "response", G_CALLBACK(on_response), pending);
  gtk_widget_show(d);
}

}  // namespace host::gtk
