// The daemon's runtime status over a stand-in socket, and the notices that
// compare this process's build with the daemon's.
#include "runtime_status/daemon_query.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "build_identity/build_identity.h"
#include "support/temp_dir.h"
#include "support/unix_listener.h"
#include "user_time/user_time.h"

namespace orv::runtime_status {
namespace {
namespace fs = std::filesystem;
using build_identity::BuildIdentity;
using build_identity::RemoteBuildIdentity;

TEST(QueryDaemon, OneRequestAndItsData) {
  orv::testing::TempDir tmp;
  const fs::path sock = tmp.path() / "d.sock";
  // The socket file does not exist yet, so connecting fails and must give nothing instead of an
  // error.
  EXPECT_EQ(query_daemon(sock), std::nullopt);  // nobody listens

  struct Case {
    const char* reply;
    std::optional<nlohmann::json> want;
  };
  // The line end is a separate ordinary literal because inside a raw string \n would be two
  // characters. A wanted JSON null and a wanted nullopt are different results here.
  const Case cases[] = {
      {R"({"ok":true,"data":{"overall":"healthy","hints":["a"]}})" "\n",
       nlohmann::json{{"overall", "healthy"}, {"hints", {"a"}}}},
      {R"({"ok":true,"data":null})" "\n", nlohmann::json(nullptr)},
      {R"({"ok":false,"data":7})" "\n", nlohmann::json(7)},  // "ok" is not looked at
      {R"({"ok":false,"error":"unknown command: runtime_status"})" "\n", std::nullopt},
      {R"({"ok":true})" "\n", std::nullopt},
      {"not json\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // Declared outside the block because the listener's handler writes to it by reference.
    std::string asked;
    {
      // The inner block ends the listener before the socket path is removed and before asked is
      // read.
      orv::testing::UnixListener daemon(sock, 4, [&](int fd) {
        // The request is read before anything is sent. For the empty reply strlen gives 0, so the
        // client sees a connection that closes without an answer.
        asked = orv::testing::read_first_line(fd);
        ::send(fd, c.reply, std::strlen(c.reply), MSG_NOSIGNAL);
        ::close(fd);
      });
      EXPECT_EQ(query_daemon(sock), c.want) << c.reply;
    }
    // Frees the path for the next pass, as binding a Unix socket to an existing file fails.
    // Removing a file that is already gone is no error.
    fs::remove(sock);
    EXPECT_EQ(asked, "{\"cmd\":\"runtime_status\"}\n");
  }
}

TEST(QueryDaemon, ASilentDaemonIsNoAnswerAfterFiveSeconds) {
  orv::testing::TempDir tmp;
  const fs::path sock = tmp.path() / "d.sock";
  // The handler takes the request and then holds the connection open without a word, so the client
  // gets neither data nor an end of stream, and only its own time limit can end the wait.
  orv::testing::UnixListener daemon(sock, 4, [&](int fd) {
    orv::testing::read_first_line(fd);
    while (!daemon.stopping()) ::usleep(20000);
    ::close(fd);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(query_daemon(sock), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound sits 100 ms under the 5 s limit to allow for timer slack and shows that the
  // client did not give up early. The upper one leaves 3 s for a busy machine.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::milliseconds(8000));
}

// Two settings in a fixed order, which the last table case relies on when it expects the notice
// for A before the one for B.
BuildIdentity self() {
  BuildIdentity id;
  id.version = "1.4.0";
  id.profile = "release";
  id.exe_path = "/opt/orv/orv-core";
  id.size = 100;
  id.mtime = "2024-05-01 10:00:00";
  id.tuning = {{"ORV_MEMORY_A", "1"}, {"ORV_MEMORY_B", "2"}};
  return id;
}

// Copies everything the notices compare and gives path, start time and pid values of their own, so
// an unchanged copy also proves that those three are ignored.
RemoteBuildIdentity same_as(const BuildIdentity& id) {
  RemoteBuildIdentity r;
  r.version = id.version;
  r.profile = id.profile;
  r.exe_path = "/elsewhere";
  r.size = id.size;
  r.mtime = id.mtime;
  r.started_at = "2000-01-01 00:00:00";
  r.pid = 4;
  r.tuning = id.tuning;
  return r;
}

// The build time goes through the same local-time conversion as the label, so the expected text
// holds in any time zone.
std::string differs(const std::string& daemon_label) {
  return "This command is v1.4.0 release, built " +
         user_time::utc_text_to_local("2024-05-01 10:00:00") + "; the daemon answering it is " +
         daemon_label +
         ". Anything you measure over the socket grades the daemon's build, not the one you just "
         "compiled — restart the stack, or use a --local mode where one exists.";
}

// daemon_side is either "no NAME" or "NAME=value", matching the two forms the notice can take.
std::string you_have(const std::string& setting, const std::string& daemon_side) {
  return "You have " + setting + " set here, but the daemon is running with " + daemon_side +
         " — a process holds the environment it started with, and it does not cross a socket. "
         "Restart the daemon for this to take effect.";
}

TEST(BuildMismatchNotice, Cases) {
  const BuildIdentity me = self();
  const std::string built = ", built " + user_time::utc_text_to_local("2024-05-01 10:00:00");
  struct Case {
    const char* what;
    // A plain function pointer is enough, since the lambdas capture nothing.
    void (*change)(RemoteBuildIdentity&);
    std::vector<std::string> want;
  };
  // Each row changes one copy of the daemon's identity and lists the exact notices in order.
  // Without an mtime the daemon's label loses its ", built" part.
  const Case cases[] = {
      {"same build, other path, pid and start", [](RemoteBuildIdentity&) {}, {}},
      {"version", [](RemoteBuildIdentity& d) { d.version = "1.3.9"; },
       {differs("v1.3.9 release" + built)}},
      {"profile", [](RemoteBuildIdentity& d) { d.profile = "debug"; },
       {differs("v1.4.0 debug" + built)}},
      {"size", [](RemoteBuildIdentity& d) { d.size = 101; }, {differs("v1.4.0 release" + built)}},
      {"no mtime", [](RemoteBuildIdentity& d) { d.mtime.reset(); }, {differs("v1.4.0 release")}},
      {"a setting the daemon lacks",
       [](RemoteBuildIdentity& d) { d.tuning = {{"ORV_MEMORY_A", "1"}}; },
       {you_have("ORV_MEMORY_B=2", "no ORV_MEMORY_B")}},
      {"a setting with another value, one only the daemon has",
       [](RemoteBuildIdentity& d) {
         // ORV_MEMORY_C exists only on the daemon's side and must not be mentioned.
         d.tuning = {{"ORV_MEMORY_A", "1"}, {"ORV_MEMORY_B", "3"}, {"ORV_MEMORY_C", "x"}};
       },
       {you_have("ORV_MEMORY_B=2", "ORV_MEMORY_B=3")}},
      {"names compared exactly",
       [](RemoteBuildIdentity& d) { d.tuning = {{"orv_memory_a", "1"}, {"ORV_MEMORY_B", "2"}}; },
       {you_have("ORV_MEMORY_A=1", "no ORV_MEMORY_A")}},
      {"another build and two settings, in this process's order",
       [](RemoteBuildIdentity& d) {
         // Three notices are due: the build first, then A, which the daemon lacks, then B, whose
         // value differs.
         d.version = "2";
         d.tuning = {{"ORV_MEMORY_B", "9"}};
       },
       {differs("v2 release" + built), you_have("ORV_MEMORY_A=1", "no ORV_MEMORY_A"),
        you_have("ORV_MEMORY_B=2", "ORV_MEMORY_B=9")}},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row, so no change carries over into the next.
    RemoteBuildIdentity daemon = same_as(me);
    c.change(daemon);
    EXPECT_EQ(build_mismatch_notice(me, daemon), c.want) << c.what;
  }
  // Even with settings of its own, this process has nothing to compare without a daemon identity.
  EXPECT_TRUE(build_mismatch_notice(me, std::nullopt).empty());

  // This process without an executable file on record matches a daemon that
  // reports neither size nor mtime.
  BuildIdentity unread = me;
  // size is still 100 here, but without an mtime it counts as unknown.
  unread.mtime.reset();
  unread.tuning.clear();
  RemoteBuildIdentity daemon = same_as(me);
  daemon.size.reset();
  daemon.mtime.reset();
  EXPECT_TRUE(build_mismatch_notice(unread, daemon).empty());
}

}  // namespace
}  // namespace orv::runtime_status
