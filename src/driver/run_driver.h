// The run driver: the whole run from the first question to the end. It
// opens the two files, reads the reach records, applies the first-record
// test, and hands each reach to its echo line and its FTABLE block.
#pragma once

#include <string>

namespace reachrate {

struct run_options {
  bool batch = false;  // names given on the command line: no dialogue
  std::string input_name;
  std::string output_name;
  bool quiet = false;  // no console heading and no echo lines
  int jobs = 1;        // threads in all; 0: as many as help on this machine
};

inline constexpr int batch_open_failure_status = 2;

// Returns the exit status of a normal end; the fatal, interrupt and
// termination ends leave the process from inside.
int run_driver(const run_options& options = {});

}  // namespace reachrate
