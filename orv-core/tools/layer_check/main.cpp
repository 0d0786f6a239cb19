// orv_layer_check: holds orv-core's includes to the order of its layers; the
// build runs it before the layers compile (see layer_check.h).
#include <iostream>
#include <string>
#include <vector>

#include "layer_check.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  orv::layer_check::Outcome outcome = orv::layer_check::run(args);
  for (const std::string& line : outcome.lines) std::cerr << line << '\n';
  return outcome.status;
}
