// Reading request lines from a real socket, and the parse and framing rules.
#include "daemon_link/line_protocol.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "util/json_instances.h"

namespace orv::daemon_link {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Kind = LineRead::Kind;

// A connected pair of stream sockets: the code under test gets `ours`, and the test plays the peer
// on `theirs`. The destructor closes both ends, so an early return from a failed ASSERT leaks
// nothing.
struct Pair {
  int ours = -1, theirs = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ours = fds[0];
    theirs = fds[1];
  }
  ~Pair() {
    ::close(ours);
    if (theirs >= 0) ::close(theirs);
  }
  void hang_up() {
    ::close(theirs);
    // Marks the end as closed, so the destructor does not close a descriptor number that may be in
    // use again.
    theirs = -1;
  }
};

// Rows that keep the peer open show that the line feed alone ends the read; rows that hang up show
// that the end of input ends it too. The limit counts the line feed, so 19 letters and a line feed
// fit into 20 bytes and 20 letters and a line feed do not.
TEST(LineProtocolTest, ReadsOneLineAndStopsAtItsEnd) {
  struct Case {
    std::string sent;
    bool hang_up;
    Kind kind;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"{\"cmd\":\"a\"}\nrest ignored", false, Kind::line, "{\"cmd\":\"a\"}\n"},
      {"no line feed", true, Kind::line, "no line feed"},
      {"{\"cmd\":\"x\"}\n{\"cmd\":", false, Kind::line, "{\"cmd\":\"x\"}\n"},
      {"", true, Kind::closed, ""},
      {"\n", false, Kind::line, "\n"},
      {"caf\xc3\xa9\n", false, Kind::line, "caf\xc3\xa9\n"},
      {"caf\xe9\n", false, Kind::failed, ""},
      // At the limit (20 bytes here), with and without the line feed.
      {std::string(20, 'a'), true, Kind::line, std::string(20, 'a')},
      {std::string(21, 'a'), true, Kind::too_long, ""},
      {std::string(19, 'a') + "\n", false, Kind::line, std::string(19, 'a') + "\n"},
      {std::string(20, 'a') + "\n", false, Kind::too_long, ""},
      {"partial", false, Kind::timed_out, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    Pair p;
    ASSERT_EQ(::send(p.theirs, c.sent.data(), c.sent.size(), 0),
              static_cast<ssize_t>(c.sent.size()));
    // Bytes sent before the close stay readable, so the reader gets them first and the end of
    // input after.
    if (c.hang_up) p.hang_up();
    // The short limit keeps the "partial" row, which waits it out in full, from slowing the test.
    LineRead read = read_request_line(p.ours, 200ms, 20);
    EXPECT_EQ(read.kind, c.kind);
    EXPECT_EQ(read.line, c.line);
    if (c.kind == Kind::failed) {
      EXPECT_EQ(read.error.message(), "stream did not contain valid UTF-8");
    }
  }
}

// The 100,001 bytes go out in four sends, three of 30,000 and one of 10,001. Each is larger than
// the read buffer, so the line must be put together over many reads and several waits.
TEST(LineProtocolTest, ALineLongerThanTheBufferArrivesWhole) {
  Pair p;
  std::string big = std::string(100'000, 'x') + "\n";
  std::thread writer([&] {
    // In small pieces with pauses, as a slow client sends it.
    for (std::size_t at = 0; at < big.size(); at += 30'000) {
      ::send(p.theirs, big.data() + at, std::min<std::size_t>(30'000, big.size() - at), 0);
      std::this_thread::sleep_for(20ms);
    }
  });
  LineRead read = read_request_line(p.ours);
  // Joined before the checks, because the thread uses `big` and `p` by reference.
  writer.join();
  EXPECT_EQ(read.kind, Kind::line);
  EXPECT_EQ(read.line, big);
}

// Parsing and naming are separate steps: a number as "cmd", an array or a bare string is still
// valid JSON and parses, but yields the empty name. Text after the one value makes the parse fail.
TEST(LineProtocolTest, RequestsParseAfterTrimmingAndNameTheirCommand) {
  struct Case {
    std::string line;
    bool parses;
    std::string cmd;
  };
  const std::vector<Case> cases = {
      {"  {\"cmd\":\"status\"}  \n", true, "status"},
      {"\t{\"cmd\":\"x\",\"payload\":{\"a\":1},\"other\":2}\r\n", true, "x"},
      {"{\"cmd\":5}", true, ""},
      {"{\"payload\":{}}", true, ""},
      {"[\"status\"]", true, ""},
      {"\"status\"", true, ""},
      {"\n", false, ""},
      {"{\"cmd\":\"status\"} trailing", false, ""},
      {"{\"cmd\":", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto parsed = parse_request(c.line);
    ASSERT_EQ(parsed.has_value(), c.parses);
    if (parsed) {
      EXPECT_EQ(command_name(*parsed), c.cmd);
    }
  }
  // A lone line feed is trimmed to nothing, so the parser itself reports the missing input.
  EXPECT_NE(parse_request("\n").error().message().find("unexpected end of input"),
            std::string::npos);
}

TEST(LineProtocolTest, RepliesAreCompactSortedLines) {
  // The keys are given out of order at both levels, to show that nested objects are sorted as
  // well.
  auto line = encode_reply(success_reply(json{{"zeta", 1}, {"alpha", {{"b", 2}, {"a", nullptr}}}}));
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "{\"data\":{\"alpha\":{\"a\":null,\"b\":2},\"zeta\":1},\"ok\":true}\n");
  EXPECT_EQ(*encode_reply(failure_reply("boom")), "{\"error\":\"boom\",\"ok\":false}\n");
  // The byte 0xff cannot occur in UTF-8, so the reply cannot be encoded.
  EXPECT_FALSE(encode_reply(failure_reply("\xff")));
}

TEST(LineProtocolTest, WriteFailuresAreLoggedUnlessTheClientLeft) {
  Pair gone;
  gone.hang_up();
  ::testing::internal::CaptureStderr();
  // Sending to the closed peer would raise SIGPIPE and end the test program if the write did not
  // suppress it.
  write_reply(gone.ours, "status", "{}\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::testing::internal::CaptureStderr();
  // send() refuses a pipe because it is not a socket, which gives an error other than a departed
  // client. The 12 bytes logged are the 11 of the object and its line feed.
  write_reply(pipe_fds[0], "memory_edit", "{\"ok\":true}\n");  // not a socket
  std::string err = ::testing::internal::GetCapturedStderr();
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  EXPECT_TRUE(err.starts_with("[qo daemon] reply to `memory_edit` failed to write (12 bytes): "))
      << err;
  EXPECT_TRUE(err.ends_with("\n"));
}

}  // namespace
}  // namespace orv::daemon_link
