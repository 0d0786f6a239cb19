// The process ids read from Windows netstat output for one port.
#include "auto_updater/netstat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::auto_updater {
namespace {

using Pids = std::vector<std::int32_t>;

// What `netstat -ano -p tcp` prints on Windows, line ends and all.
constexpr std::string_view kNetstat =
    "\r\n"
    "Active Connections\r\n"
    "\r\n"
    "  Proto  Local Address          Foreign Address        State           PID\r\n"
    "  TCP    0.0.0.0:135            0.0.0.0:0              LISTENING       1044\r\n"
    "  TCP    127.0.0.1:7420         0.0.0.0:0              LISTENING       5312\r\n"
    "  TCP    127.0.0.1:7420         127.0.0.1:50122        ESTABLISHED     5312\r\n"
    "  TCP    127.0.0.1:50122        127.0.0.1:7420         ESTABLISHED     8876\r\n"
    "  TCP    [::1]:7420             [::]:0                 Listening       +77\r\n"
    "  TCP    0.0.0.0:7420           0.0.0.0:0              LISTENING       -3\r\n"
    "  TCP    0.0.0.0:7420           0.0.0.0:0              LISTENING       pid?\r\n"
    "  TCP    0.0.0.0:7420           0.0.0.0:0              LISTENING       4294967296\r\n"
    "  TCP    0.0.0.0:74201          0.0.0.0:0              LISTENING       999\r\n"
    "  TCP    0.0.0.0:7420           0.0.0.0:0              LISTENING       2147483647";

TEST(ListeningPids, OnlyListeningLinesForThePortWithANumericLastField) {
  EXPECT_EQ(listening_pids(kNetstat, ":7420 "), (Pids{5312, 77, -3, 2147483647}));
  EXPECT_EQ(listening_pids(kNetstat, ":135 "), (Pids{1044}));
  EXPECT_EQ(listening_pids(kNetstat, ":9999 "), Pids{});
  EXPECT_EQ(listening_pids("", ":7420 "), Pids{});
}

TEST(ListeningPids, ThePortPatternIsMatchedAsGiven) {
  // Without the blank the pattern also finds the longer port.
  EXPECT_EQ(listening_pids(kNetstat, ":7420"), (Pids{5312, 77, -3, 999, 2147483647}));
  const std::string unix_ends = "  TCP 0.0.0.0:80 0.0.0.0:0 LISTENING 12\n  TCP 0.0.0.0:80 x LISTENING 13\n";
  EXPECT_EQ(listening_pids(unix_ends, ":80 "), (Pids{12, 13}));
}

}  // namespace
}  // namespace orv::auto_updater
