/*
 * Passes the arguments on without the program's name; an `argc` of 0 gives an empty list.
 */
#include "entry/entry.hpp"

int main(int argc, char** argv) {
  return velmora::run_program(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
