/*
 * Wraps argv in a lambda, so the copying happens inside run_process's out-of-memory handling.
 */
#include "main.h"

int main(int argc, char** argv) {
  return arcela::run_process([&] { return std::vector<std::string>(argv, argv + argc); });
}
