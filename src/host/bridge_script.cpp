/*
 * Assembles two page scripts: the bridge source wrapped in a function that is called with the
 * window's settings, and a click listener that passes new-window links to the opener.
 */
#include "host/bridge_script.h"

#include "core/json.h"

namespace host {

std::string bridge_script(const BridgeConfig& config) {
  core::json::Json c = core::json::Json::object();
  c["label"] = config.label;
  c["fileBase"] = config.file_base;
  c["globalObject"] = config.global_object;
  // dump escapes quotes in the label, so it stays a string inside the script.
  return "(function (config) {\n" + std::string(bridge_js()) + "\n})(" + core::json::dump(c) + ");\n";
}

// closest lets a click on an element inside a link count as a click on the link.
std::string_view opener_script() {
  return R"JS((function () {
  document.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a) return;
    var newWindow = a.target === '_blank' || e.ctrlKey || e.shiftKey;
    if (!newWindow) return;
    var url;
    try { url = new URL(a.href, location.href); } catch (_) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    if (window.__ONDARA__) window.__ONDARA__.opener.openUrl(url.href).catch(function () {});
  }, true);
})();
)JS";
}

}  // namespace host
