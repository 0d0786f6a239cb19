// A recording stand-in for the program a channel delivery starts (named by
// ORV_CORE_BIN): a shell script in a temporary folder that appends each
// command line it got, and the names of its environment, to files beside it,
// writes the text the test set to standard error and exits with the code
// the test set (0 by default), or first sleeps as long as told.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orv::testing {

class CallRecorder {
 public:
  CallRecorder() {
    const std::filesystem::path script =
        dir_.write("orv-core",
                   "#!/bin/sh\n"
                   "d=$(dirname \"$0\")\n"
                   "printf '%s\\037' \"$@\" >> \"$d/calls\"; echo >> \"$d/calls\"\n"
                   "env | cut -d= -f1 >> \"$d/env\"\n"
                   "[ -f \"$d/stderr\" ] && cat \"$d/stderr\" >&2\n"
                   "[ -f \"$d/sleep\" ] && exec sleep \"$(cat \"$d/sleep\")\"\n"
                   "exit \"$(cat \"$d/code\" 2>/dev/null || echo 0)\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    program_ = script.string();
  }

  // The value for ORV_CORE_BIN.
  const std::string& program() const { return program_; }

  // The next runs exit with `code`, writing `stderr_text` to standard error.
  void fail_with(int code, const std::string& stderr_text) const {
    dir_.write("code", std::to_string(code));
    dir_.write("stderr", stderr_text);
  }
  // The next runs sleep `seconds` (and are stopped by the caller's limit).
  void hang(int seconds) const { dir_.write("sleep", std::to_string(seconds)); }

  // Each run's arguments after the program name.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(dir_.path() / "calls");
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> args;
      std::string::size_type at = 0;
      for (auto end = line.find('\037'); end != std::string::npos; end = line.find('\037', at)) {
        args.push_back(line.substr(at, end - at));
        at = end + 1;
      }
      out.push_back(std::move(args));
    }
    return out;
  }
  // The names of the variables every run had, one per line, runs together.
  std::string env_names() const { return read_file(dir_.path() / "env"); }

 private:
  TempDir dir_;
  std::string program_;
};

}  // namespace orv::testing
