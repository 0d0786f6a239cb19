// Standard-input reads with a time limit, each in a forked child whose
// standard input is a pipe the test controls.
#include "cli/stdin_reader.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace orv::cli {
namespace {

using namespace std::chrono_literals;

// Runs read_stdin_with_limit(limit) in a child whose input receives
// `input` (and is closed unless `keep_open`); returns what the child read.
std::string read_in_child(const std::string& input, bool keep_open, std::chrono::milliseconds limit) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return "<pipe failed>";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    const std::string got = "[" + read_stdin_with_limit(limit) + "]";
    [[maybe_unused]] auto n = ::write(out[1], got.data(), got.size());
    ::_exit(0);
  }
  ::close(in[0]);
  ::close(out[1]);
  [[maybe_unused]] auto n = ::write(in[1], input.data(), input.size());
  if (!keep_open) ::close(in[1]);
  std::string got;
  char buf[4096];
  for (ssize_t r; (r = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, r);
  ::close(out[0]);
  if (keep_open) ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return got;
}

TEST(ReadStdinWithLimit, WholeInputOnceItEnds) {
  const std::string big(100000, 'x');
  EXPECT_EQ(read_in_child("{\"a\": 1}\nsecond line", false, 2s), "[{\"a\": 1}\nsecond line]");
  EXPECT_EQ(read_in_child(big, false, 2s), "[" + big + "]");
  EXPECT_EQ(read_in_child("", false, 2s), "[]");
}

TEST(ReadStdinWithLimit, EmptyOnTimeOutOrBadText) {
  EXPECT_EQ(read_in_child("partial", true, 150ms), "[]");
  EXPECT_EQ(read_in_child("bad \xff byte", false, 2s), "[]");
}

}  // namespace
}  // namespace orv::cli
