// The file that a running take's tracker appends to as it goes, so that a take cut off
// by a crash keeps its cursor track. The writer holds it exclusively for the life of the
// take (through its finish): while it does, the take is running, not interrupted.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace recording {

class JournalFile {
 public:
  virtual ~JournalFile() = default;
  // Appends the bytes, all or none: false when the system refused them (a full disk),
  // and the file then ends where it did, so a later append may try them again.
  virtual bool append(std::string_view data) = 0;
};

// Creates the file (emptying one left by an earlier run) and holds it; none when it
// cannot be made or another take holds it.
std::unique_ptr<JournalFile> open_journal_file(const std::string& path);

// True while a take (of this process or another) holds the file.
bool journal_in_use(const std::string& path);

}  // namespace recording
