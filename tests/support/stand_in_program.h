// Shell scripts that stand in for a program the code starts by name (ffmpeg, ffprobe):
// first on the search path while the object lives. POSIX only.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "support/temp_tree.h"

namespace testsupport {

// The first `name` on the search path as it stands now; none when there is none.
inline std::optional<std::string> find_on_path(const std::string& name) {
  const char* path = ::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string d; std::getline(dirs, d, ':');)
    if (!d.empty() && ::access((d + "/" + name).c_str(), X_OK) == 0) return d + "/" + name;
  return std::nullopt;
}

class StandInProgram {
 public:
  StandInProgram(const std::string& name, const std::string& script) {
    const char* path = ::getenv("PATH");
    old_ = path ? path : "";
    std::filesystem::permissions(bin_.write(name, script), std::filesystem::perms::owner_all);
    ::setenv("PATH", (bin_.path().string() + ":" + old_).c_str(), 1);
  }
  ~StandInProgram() { ::setenv("PATH", old_.c_str(), 1); }
  StandInProgram(const StandInProgram&) = delete;
  StandInProgram& operator=(const StandInProgram&) = delete;

 private:
  TempTree bin_;
  std::string old_;
};

}  // namespace testsupport
