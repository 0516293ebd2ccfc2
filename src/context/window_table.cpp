#include "context/app_context.h"

namespace context {

namespace {

// The five auxiliary windows: frameless, transparent, always on top, no taskbar button.
// Their size and place are placeholders that their pages replace before showing them.
host::JanelaConfig auxiliary(const char* label, const char* url, double w, double h, double x, double y,
                             bool focus) {
  host::JanelaConfig c;
  c.label = label;
  c.url = url;
  c.width = w;
  c.height = h;
  c.x = x;
  c.y = y;
  c.center = false;
  c.resizable = false;
  c.maximizable = true;
  c.focus = focus;
  c.transparent = true;
  c.decorations = false;
  c.always_on_top = true;
  c.skip_taskbar = true;
  c.shadow = false;
  return c;
}

// The background of the main and editor pages (their "--bg"), so that their windows show
// it, not white, before the page paints.
constexpr uint32_t kPageBackground = 0x0E0F13;

}  // namespace

std::vector<host::JanelaConfig> window_table() {
  std::vector<host::JanelaConfig> t;

  host::JanelaConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = kProductName;
  main.width = 880;
  main.height = 560;
  main.center = true;
  main.resizable = false;
  main.maximizable = false;
  main.focus = true;
  main.background = kPageBackground;
  t.push_back(main);

  t.push_back(auxiliary("overlay", "overlay.html", 400, 300, 0, 0, false));
  t.push_back(auxiliary("rec-border", "rec-border.html", 400, 300, 0, 0, false));
  t.push_back(auxiliary("rec-timer", "rec-timer.html", 168, 52, 40, 40, false));
  t.push_back(auxiliary("region-picker", "region-picker.html", 400, 300, 0, 0, true));
  t.push_back(auxiliary("chooser", "chooser.html", 400, 300, 0, 0, true));

  host::JanelaConfig editor;
  editor.label = "editor";
  editor.url = "editor.html";
  editor.title = "Editar — OndaraRec";
  editor.width = 980;
  editor.height = 680;
  editor.min_width = 760;
  editor.min_height = 540;
  editor.center = true;
  editor.resizable = true;
  editor.maximizable = true;
  editor.focus = true;
  editor.background = kPageBackground;
  t.push_back(editor);

  // Every window exists from start-up on and starts hidden.
  for (auto& c : t) {
    c.create = true;
    c.minimizable = true;
    c.closable = true;
    c.focusable = true;
    c.drag_drop_enabled = true;
    c.visible = false;
  }
  return t;
}

}  // namespace context
