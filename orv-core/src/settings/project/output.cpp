// Line-at-a-time standard output with the closed-pipe rule.
#include "project/output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace orv::project {

namespace {

std::mutex& stdout_lock() {
  static std::mutex mu;
  return mu;
}

void write_locked(std::string_view text, bool line_end) {
  bool reader_gone = false;
  {
    std::lock_guard lock(stdout_lock());
    errno = 0;
    bool failed = !text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size();
    if (line_end) failed |= std::fputc('\n', stdout) == EOF;
    failed |= std::fflush(stdout) != 0;
    reader_gone = failed && errno == EPIPE;
    std::clearerr(stdout);
  }
  // Exit outside the lock: the at-exit hooks may still want to write.
  if (reader_gone) std::exit(0);
}

}  // namespace

void print_line(std::string_view text) { write_locked(text, true); }
void print_text(std::string_view text) { write_locked(text, false); }
void flush_stdout() { write_locked({}, false); }

void print_error_text(std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace orv::project
