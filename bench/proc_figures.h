// What a process and all its descendants use, read from /proc (Linux): the program's web
// and network processes are its children, so "the program" means the whole tree.
#pragma once

#include <string>
#include <vector>

namespace bench {

// The process and every process below it.
std::vector<int> process_tree(int root);

// CPU time (user + system) of the processes, seconds.
double cpu_seconds(const std::vector<int>& pids);

struct Memory {
  long rss_kb = 0;
  long pss_kb = 0;
};
Memory memory_of(const std::vector<int>& pids);

// Resident memory of one process, kB, and its command's name (for a per-process table).
struct ProcessMemory {
  int pid = 0;
  std::string name;
  long rss_kb = 0;
};
std::vector<ProcessMemory> memory_by_process(const std::vector<int>& pids);

}  // namespace bench
