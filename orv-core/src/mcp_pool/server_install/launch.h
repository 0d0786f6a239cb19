// What starts an installed MCP server: a program and its arguments (or, for
// the trial connection, an http(s) address as the program). A plain value.
#pragma once

#include <string>
#include <vector>

namespace orv::server_install {

struct LaunchCommand {
  std::string command;
  std::vector<std::string> args;
  friend bool operator==(const LaunchCommand&, const LaunchCommand&) = default;
};

// The command and its arguments joined by single spaces (a trailing space
// when there are no arguments), as the installer's lines show it.
inline std::string launch_text(const LaunchCommand& launch) {
  std::string out = launch.command + " ";
  for (std::size_t i = 0; i < launch.args.size(); ++i) {
    if (i) out += ' ';
    out += launch.args[i];
  }
  return out;
}

}  // namespace orv::server_install
