/*
 * Reads per-process figures from the text files under /proc and sums them over a list of pids. The
 * usual path is to collect a tree from its root, then pass that list to the CPU or memory
 * functions. Nothing is kept between calls except the clock tick rate, so a list goes stale as
 * processes start and end. A process that has gone adds zero instead of raising an error.
 */
#include "proc_figures.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace bench {

namespace fs = std::filesystem;

namespace {

// The fields of /proc/PID/stat after the command's name, which may hold spaces.
std::vector<std::string> stat_fields(int pid, std::string* name = nullptr) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The name can hold parentheses too, hence the last ')': "12 (a (b)) S 1" gives the name "a (b)"
  // and the fields "S", "1".
  const size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return {};
  if (name) *name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

}  // namespace

std::vector<int> process_tree(int root) {
  std::vector<std::pair<int, int>> all;  // pid, parent
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto f = stat_fields(std::stoi(name));
    // Field 1 is the parent's pid. A process that ended since the listing yields no fields and is
    // skipped.
    if (f.size() > 1) all.emplace_back(std::stoi(name), std::stoi(f[1]));
  }
  std::vector<int> tree{root};
  // The list grows while it is walked, so children found here get their own children looked up
  // later. An index stays valid when push_back reallocates; an iterator would not.
  for (size_t i = 0; i < tree.size(); ++i)
    for (auto [pid, parent] : all)
      if (parent == tree[i]) tree.push_back(pid);
  return tree;
}

double cpu_seconds(const std::vector<int>& pids) {
  static const double tick = double(sysconf(_SC_CLK_TCK));
  double total = 0;
  for (int pid : pids) {
    // CPU time of a process that ended drops out of the sum, so a later total can be smaller than
    // an earlier one.
    auto f = stat_fields(pid);
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 here.
    if (f.size() > 13) total += (std::stod(f[11]) + std::stod(f[12])) / tick;
  }
  return total;
}

Memory memory_of(const std::vector<int>& pids) {
  Memory m;
  for (int pid : pids) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string key; f >> key;) {
      long v = 0;
      if (key == "Rss:" && f >> v) m.rss_kb += v;
      // Pss splits each shared page among its users, so it can be added up over a tree; the Rss
      // sum counts such a page once per process.
      if (key == "Pss:" && f >> v) m.pss_kb += v;
      f.ignore(1 << 12, '\n');
    }
  }
  return m;
}

std::vector<ProcessMemory> memory_by_process(const std::vector<int>& pids) {
  std::vector<ProcessMemory> out;
  for (int pid : pids) {
    ProcessMemory p;
    p.pid = pid;
    stat_fields(pid, &p.name);
    p.rss_kb = memory_of({pid}).rss_kb;
    out.push_back(p);
  }
  return out;
}

}  // namespace bench
