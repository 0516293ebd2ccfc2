/*
 * Finds the videos folder, tests whether a folder takes writes, measures free space and hands
 * existing paths to the system's opener. dir_gravavel_with proves writing by creating a small file
 * and removing it again, and open_in_explorer launches nothing until safe_to_open has accepted the
 * path. Platform calls go through os::, and refusals are worded in Portuguese.
 */
#include "shell/folders.h"

#include <atomic>
#include <system_error>

#include "core/device_path.h"
#include "core/os_error.h"
#include "core/text.h"

namespace shell {

namespace fs = core::fs;
using core::Err;
using core::Result;

std::optional<std::string> default_dir() {
  auto p = os::videos_known_folder();
  if (!p || p->empty()) return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(*p, ec)) {
    fs::create_directories(*p, ec);
    // Looks again after creating, so a path is returned only if a folder is really there.
    if (ec || !fs::is_directory(*p, ec)) return std::nullopt;
  }
  return core::path_utf8(*p);
}

namespace {

Result<void> write_failure(const core::FileError& e) {
  if (core::is_access_denied(e.code)) return Err("Sem permissão para gravar nessa pasta.");
  return Err("Não consigo gravar nessa pasta (" + e.text + ").");
}

bool is_exists_error(const core::FileError& e) { return core::is_already_exists(e.code); }

}  // namespace

Result<void> dir_gravavel_with(const std::string& dir, const CreateExclusiveFn& create) {
  if (core::trim_unicode_ws(dir).empty()) return Err("Nenhuma pasta escolhida.");
  fs::path p = core::u8path(dir);
  std::error_code ec;
  // status follows links, so a link to a folder passes as a folder.
  auto st = fs::status(p, ec);
  if (ec || st.type() == fs::file_type::not_found)
    return Err("A pasta não existe mais — pode ter sido movida, renomeada ou apagada.");
  if (st.type() != fs::file_type::directory) return Err("Esse caminho não é uma pasta.");

  // The test file is created exclusively and never through a link: something planted
  // under the fixed name is neither written through nor removed.
  fs::path probe = p / kWriteTestName;
  auto made = create(probe, "x");
  if (!made.ok && is_exists_error(made.error)) {
    // symlink_status does not follow links, so a link under the probe name is not taken for a
    // regular file, even if it points to one.
    auto lst = fs::symlink_status(probe, ec);
    if (!ec && lst.type() == fs::file_type::regular) {
      // A leftover of an earlier check: ours to replace.
      fs::remove(probe, ec);
      made = create(probe, "x");
    } else {
      // Shared by all calls, so each fallback in this process gets a new suffix: ".0", then ".1".
      static std::atomic<unsigned> seq{0};
      probe = p / (std::string(kWriteTestName) + "." + std::to_string(seq++));
      made = create(probe, "x");
    }
  }
  if (!made.ok) return write_failure(made.error);
  // The result is ignored because the write has already succeeded.
  fs::remove(probe, ec);
  return {};
}

Result<void> dir_gravavel(const std::string& dir) {
  return dir_gravavel_with(dir, [](const fs::path& p, std::string_view d) { return core::create_exclusive(p, d); });
}

std::optional<double> free_space_gb(const std::string& dir) {
  auto bytes = os::free_bytes(dir);
  if (!bytes) return std::nullopt;
  // Decimal gigabytes: 250,000,000,000 bytes give 250.0.
  return double(*bytes) / 1e9;
}

bool safe_to_open(const std::string& path) {
  if (path.empty()) return false;
  // Read as unsigned, so UTF-8 bytes from 0x80 up do not turn negative and fall below 0x20: "é"
  // (0xC3 0xA9) passes.
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f || c == '"') return false;
  // A leading slash or dash is an option to Explorer; "shell:" a shell location.
  if (path[0] == '-') return false;
  if (core::ascii_iequals(path.substr(0, 6), "shell:")) return false;
  if (path.find("://") != std::string::npos) return false;
  fs::path p = core::u8path(path);
  if (!core::is_absolute_path(path)) return false;
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (ec) return false;
  return st.type() == fs::file_type::regular || st.type() == fs::file_type::directory;
}

Result<void> open_in_explorer(const std::string& path) {
  if (!safe_to_open(path)) return core::Err("Esse arquivo não existe ou não pode ser aberto: " + path);
  if (auto r = os::launch_opener(core::u8path(path)); !r)
    return core::Err("Nenhum programa abriu o arquivo (" + r.error() + ").");
  return {};
}

}  // namespace shell
