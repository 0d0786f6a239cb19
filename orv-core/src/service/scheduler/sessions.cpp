// Counting print-mode assistant sessions; see sessions.h.
#include "scheduler/sessions.h"

#include <unistd.h>

#include "process/proc_stat.h"

namespace orv::scheduler {

// Flattens an argument list into one string before looking for the phrase, so it matches whether
// "claude" and "-p" are separate arguments or one; the count skips the calling process's own pid.
bool is_print_session(const std::vector<std::string>& cmdline) {
  std::string line;
  for (const auto& arg : cmdline) {
    if (!line.empty()) line += ' ';
    line += arg;
  }
  return line.find("claude -p") != std::string::npos;
}

std::uint32_t count_claude_sessions() {
  const auto self = static_cast<std::uint32_t>(::getpid());
  std::uint32_t n = 0;
  for (std::uint32_t pid : process::list_pids())
    if (pid != self && is_print_session(process::read_cmdline(pid))) ++n;
  return n;
}

}  // namespace orv::scheduler
