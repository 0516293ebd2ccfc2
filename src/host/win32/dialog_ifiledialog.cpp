// The file dialog: the shell's IFileOpenDialog, modal to the asking page's window. Its
// own message loop keeps the other windows and the posted work running meanwhile.
#include <shobjidl.h>

#include "core/win32/com.h"
#include "core/win32/wide.h"
#include "host/win32/win32_backend.h"
#include "host/win32/win32_window.h"

namespace host::win32 {

namespace {

using core::win32::ComPtr;
using core::win32::take_task_string;
using core::win32::to_wide;

// Gives nothing for an item without a file system path. The shell allocates the name and leaves
// its release to the caller, so the raw pointer goes to take_task_string.
std::optional<std::string> path_of(IShellItem* item) {
  wchar_t* raw = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &raw)) || !raw) return std::nullopt;
  return take_task_string(raw);
}

// Blocks until the dialog closes. Null means cancelled or failed; otherwise the answer is an array
// of paths when several may be chosen, and a single path or null when not.
core::json::Json run_dialog(HWND owner, const DialogOptions& o) {
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              reinterpret_cast<void**>(dialog.put()))))
    return nullptr;
  FILEOPENDIALOGOPTIONS flags = 0;
  // Starts from the dialog's default options, so the flags below add to them instead of replacing
  // them.
  dialog->GetOptions(&flags);
  flags |= FOS_FORCEFILESYSTEM;
  if (o.directory) flags |= FOS_PICKFOLDERS;
  if (o.multiple) flags |= FOS_ALLOWMULTISELECT;
  dialog->SetOptions(flags);
  if (!o.title.empty()) dialog->SetTitle(to_wide(o.title).c_str());
  if (!o.default_path.empty()) {
    ComPtr<IShellItem> folder;
    // A default path that does not resolve is skipped, and the dialog opens where the shell
    // chooses.
    if (SUCCEEDED(SHCreateItemFromParsingName(to_wide(o.default_path).c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(folder.put()))))
      dialog->SetFolder(folder.get());
  }
  // The filter texts must outlive SetFileTypes.
  std::vector<std::wstring> names, patterns;
  for (const auto& [name, exts] : o.filters) {
    std::wstring pattern;
    // The extensions "mp4" and "mkv" become "*.mp4;*.mkv"; a filter without extensions matches all
    // files.
    for (const auto& e : exts) pattern += (pattern.empty() ? L"*." : L";*.") + to_wide(e);
    names.push_back(to_wide(name));
    patterns.push_back(pattern.empty() ? L"*.*" : pattern);
  }
  std::vector<COMDLG_FILTERSPEC> types;
  // A separate loop, because the entries point into the strings: growing the vectors while filling
  // them could move the strings and leave those pointers dangling.
  for (size_t i = 0; i < names.size(); ++i) types.push_back({names[i].c_str(), patterns[i].c_str()});
  if (!types.empty() && !o.directory) dialog->SetFileTypes(UINT(types.size()), types.data());

  if (FAILED(dialog->Show(owner))) return nullptr;  // cancelled, or it could not show
  ComPtr<IShellItemArray> results;
  if (FAILED(dialog->GetResults(results.put())) || !results) return nullptr;
  DWORD count = 0;
  results->GetCount(&count);
  core::json::Json list = core::json::Json::array();
  for (DWORD i = 0; i < count; ++i) {
    ComPtr<IShellItem> item;
    // An item that cannot be read is left out, so the list may be shorter than the selection, or
    // empty.
    if (FAILED(results->GetItemAt(i, item.put())) || !item) continue;
    if (auto p = path_of(item.get())) list.push_back(*p);
  }
  if (o.multiple) return list;
  return list.empty() ? core::json::Json(nullptr) : list[0];
}

}  // namespace

void Win32Backend::open_dialog(const std::string& parent_label, const DialogOptions& options,
                               std::function<void(core::json::Json)> done) {
  // Run from the loop rather than inside the page's message handler.
  post([this, parent_label, options, done = std::move(done)] {
    // Looked up when the posted work runs, since the page's window may have closed by then;
    // without one the dialog has no owner. The cast relies on this back end's windows all being
    // Win32Window.
    auto* parent = static_cast<Win32Window*>(window(parent_label));
    done(run_dialog(parent ? parent->hwnd() : nullptr, options));
  });
}

}  // namespace host::win32
