#include "shell/app_run.h"

int main(int argc, char** argv) { return shell::main_entry(argc, argv); }
