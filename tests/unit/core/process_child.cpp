// The child program of the process tests, the same on every system: it runs the steps
// its arguments spell, in order, flushing after each.
//   args A B ...   writes every argument after "args", each ended by a NUL byte
//   argv0          writes its own program path as it received it, ended by a NUL byte
//   cat            copies standard input to standard output up to its end
//   out TEXT       writes TEXT to standard output
//   err TEXT       writes TEXT to standard error
//   cwd            writes its current folder (UTF-8)
//   sleep MS       sleeps MS milliseconds
//   spawn MS       starts itself with "sleep MS", sharing its standard output, and
//                  writes that grandchild's id and a line break
//   spawn-thread MS  as spawn, but from a thread of its own that has ended by the
//                  time the id is written
//   read PATH      copies the file at PATH to standard output up to its end
//   close-out      closes its standard output
//   exit N         ends with code N
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"

namespace {

void put(std::FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

int run(const std::vector<std::string>& argv) {
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& step = argv[i];
    auto operand = [&]() -> const std::string& {
      static const std::string none;
      return i + 1 < argv.size() ? argv[++i] : none;
    };
    if (step == "args") {
      std::string all;
      for (++i; i < argv.size(); ++i) all += argv[i] + '\0';
      put(stdout, all);
    } else if (step == "argv0") {
      put(stdout, argv[0] + '\0');
    } else if (step == "cat") {
      char buf[16 * 1024];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) std::fwrite(buf, 1, n, stdout);
      std::fflush(stdout);
    } else if (step == "out") {
      put(stdout, operand());
    } else if (step == "err") {
      put(stderr, operand());
    } else if (step == "cwd") {
      auto u8 = std::filesystem::current_path().u8string();
      put(stdout, std::string(u8.begin(), u8.end()));
    } else if (step == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(operand())));
    } else if (step == "spawn" || step == "spawn-thread") {
      core::SpawnOptions o;
      o.program = std::filesystem::path(std::u8string(argv[0].begin(), argv[0].end()));
      o.args = {"sleep", operand()};
      o.out = core::Stdio::inherit();
      core::Result<std::unique_ptr<core::Child>> grandchild = core::Err("not started");
      if (step == "spawn") {
        grandchild = core::spawn(o);
      } else {
        std::thread([&] { grandchild = core::spawn(o); }).join();
      }
      if (!grandchild) {
        put(stderr, grandchild.error());
        return 90;
      }
      put(stdout, std::to_string((*grandchild)->pid()) + "\n");
    } else if (step == "read") {
      const std::string& at = operand();
      std::FILE* f = nullptr;
#ifdef _WIN32
      f = _wfopen(std::filesystem::path(std::u8string(at.begin(), at.end())).c_str(), L"rb");
#else
      f = std::fopen(at.c_str(), "rb");
#endif
      if (!f) return 91;
      char buf[16 * 1024];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) std::fwrite(buf, 1, n, stdout);
      std::fclose(f);
      std::fflush(stdout);
    } else if (step == "close-out") {
      std::fclose(stdout);
    } else if (step == "exit") {
      return std::stoi(operand());
    } else {
      put(stderr, "process_child: unknown step " + step);
      return 99;
    }
  }
  return 0;
}

}  // namespace

// The one part that differs: on Windows the arguments are taken from wmain, as the C
// runtime's own wide parser splits the command line, and the streams are switched to
// binary so that bytes pass unchanged.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "core/win32/wide.h"

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(core::win32::from_wide(argv[i]));
  return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
