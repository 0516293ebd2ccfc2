/*
 * Makes a uniquely named folder on construction, fills it through write, and removes the whole
 * tree on destruction, so the paths it hands out are good only while the object lives.
 */
#include "support/temp_tree.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>

#include "core/files.h"

namespace testsupport {

TempTree::TempTree() {
  static std::atomic<unsigned> seq{0};
  std::random_device rd;
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  root_ = core::temp_dir() / ("ondara-test-" + std::to_string(rd()) + "-" + std::to_string(stamp) + "-" +
                              std::to_string(seq++));
  std::filesystem::create_directories(root_);
}

TempTree::~TempTree() {
  // With an error_code, a failed removal is ignored; an exception leaving a destructor would end
  // the test process.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path TempTree::operator/(std::string_view name) const { return root_ / core::u8path(name); }

std::filesystem::path TempTree::write(std::string_view name, std::string_view contents) const {
  auto p = *this / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(contents.data(), std::streamsize(contents.size()));
  return p;
}

}  // namespace testsupport
