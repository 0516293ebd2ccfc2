// Real top-level windows of another process for the capture-target tests: the window
// commands of win32_test_windows.h read from standard input, answered on standard output.
#include <iostream>
#include <string>

#include "win32_test_windows.h"

int main() {
  testsupport::TestWindowThread windows;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "quit") break;
    std::cout << windows.send(line) << std::endl;
  }
  return 0;
}
