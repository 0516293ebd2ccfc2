#pragma once

namespace shell {

// The process entry: hands over to the shell at once.
int main_entry(int argc, char** argv);

}  // namespace shell
