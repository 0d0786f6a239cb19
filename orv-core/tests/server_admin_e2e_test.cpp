// The server administration verbs run through the built orv-core in a
// temporary project: removal and disable with a stand-in daemon on the
// project's socket and with no daemon at all, remove-all answered on
// standard input, and startup settings whose secret never reaches a file.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/servers.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/unix_listener.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;

// A daemon stand-in on <root>/.orv/daemon.sock: records every request line
// and answers each as the daemon's evict command does.
class EvictRecorder {
 public:
  // The request is recorded before the reply is sent. A command that waits for its answer
  // therefore cannot finish before its line is in lines_, and the tests can read lines() as soon
  // as the run returns.
  explicit EvictRecorder(const fs::path& root)
      : listener_(root / ".orv" / "daemon.sock", 8, [this](int fd) {
          const std::string line = read_first_line(fd);
          {
            // The handler works on the listener's side while the test reads from its own thread,
            // so both go through mu_. The inner block gives the lock back before the socket is
            // written.
            std::lock_guard lock(mu_);
            lines_.push_back(line);
          }
          // MSG_NOSIGNAL turns a write to a client that has already hung up into an error result;
          // without it SIGPIPE could end the whole test program. The result itself is dropped on
          // purpose.
          const std::string reply = "{\"data\":{\"evicted\":true},\"ok\":true}\n";
          (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
          ::close(fd);
        }) {}

  // Returns a copy, so the caller can compare it without holding the lock.
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  UnixListener listener_;  // last: its thread ends before the state above goes
};

// The tests compare whole lines, so key order, spacing and the final newline all count. The name
// goes in unescaped, which limits it to names that need no JSON escaping.
std::string evict_line(const std::string& server) {
  return "{\"cmd\":\"evict\",\"payload\":{\"server\":\"" + server + "\"}}\n";
}

// Each test starts from a project with exactly two active servers, weather and alpha, of which
// weather also has a root folder. Commands run as child processes, and their effect is read back
// through connections opened afterwards.
class ServerAdminE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // The migration has to come first, since the statements below need the file and its tables.
    const RunResult migrated = run_orv({"migrate"}, in_project(dir_.path()));
    ASSERT_EQ(migrated.code, 0) << migrated.err;
    auto db = open_core(dir_.path() / "orv-core.db");
    // A fresh file comes with servers of its own; these tests count theirs.
    auto seeded = db->list_servers();
    ASSERT_TRUE(seeded) << seeded.error().chain();
    for (const auto& server : *seeded) ASSERT_TRUE(db->remove_server(server.name)) << server.name;
    for (const char* name : {"weather", "alpha"})
      exec(*db, std::string("INSERT INTO mcp_servers (name, command, args, active) VALUES ('") + name +
                    "', './fake-mcp', '[\"a\"]', 1)");
    // This row belongs to weather alone, so a later count over the whole of server_roots shows
    // whether removing the server took its dependent rows along. The id is looked up because the
    // database assigns it.
    exec(*db, "INSERT INTO server_roots (server_id, uri, name) SELECT id, 'file:///tmp', '/tmp' FROM mcp_servers "
              "WHERE name = 'weather'");
  }

  // `input` becomes the child's standard input; the remove-all tests use it to answer the prompt.
  RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
    RunOptions options = in_project(dir_.path());
    options.input = input;
    return run_orv(args, options);
  }

  // Opens the database anew for every query, so it sees what the finished command has committed.
  // The number comes back as text, hence comparisons with "0" and "2".
  std::string count(const std::string& sql) { return one(*open_core(dir_.path() / "orv-core.db"), sql); }

  TempDir dir_;
};

TEST_F(ServerAdminE2e, RemoveAsksTheDaemonToEvictThenVerifies) {
  // The recorder must be listening before the command starts, because the command looks for the
  // daemon at this socket.
  EvictRecorder daemon(dir_.path());
  const RunResult r = run({"remove", "weather"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "\u2705 Removed server: weather\n"
            "\u2705 Verification: Server and all related data completely removed\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(daemon.lines(), std::vector<std::string>{evict_line("weather")});
  EXPECT_EQ(count("SELECT COUNT(*) FROM mcp_servers WHERE name = 'weather'"), "0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM server_roots"), "0");

  // Disabling evicts too, as a running daemon could otherwise go on holding the server.
  const RunResult disabled = run({"disable", "alpha"});
  EXPECT_EQ(disabled.code, 0) << disabled.err;
  EXPECT_EQ(disabled.out, "\u2705 Server 'alpha' disabled successfully\n");
  EXPECT_EQ(daemon.lines().back(), evict_line("alpha"));

  const RunResult unknown = run({"disable", "ghost"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "Error: Server 'ghost' not found\n");
  // Still two lines, from weather and alpha: the unknown name is turned down without asking the
  // daemon.
  EXPECT_EQ(daemon.lines().size(), 2u);
}

TEST_F(ServerAdminE2e, RemoveAndDisableWithNoDaemonAtAll) {
  // Guards the premise of the test: a socket left behind by the migration in SetUp would make the
  // runs below prove something else.
  ASSERT_FALSE(fs::exists(dir_.path() / ".orv" / "daemon.sock"));
  const RunResult disabled = run({"disable", "alpha"});
  EXPECT_EQ(disabled.code, 0) << disabled.err;
  EXPECT_EQ(disabled.out, "\u2705 Server 'alpha' disabled successfully\n");
  EXPECT_EQ(disabled.err, "");
  // Disabling keeps the row and clears its flag, whereas remove deletes it.
  EXPECT_EQ(count("SELECT active FROM mcp_servers WHERE name = 'alpha'"), "0");

  const RunResult removed = run({"remove", "weather"});
  EXPECT_EQ(removed.code, 0) << removed.err;
  EXPECT_EQ(removed.out,
            "\u2705 Removed server: weather\n"
            "\u2705 Verification: Server and all related data completely removed\n");
  EXPECT_EQ(removed.err, "");

  // The same removal again now fails, and it reports on both streams, unlike disabling an unknown
  // server, which leaves standard output empty.
  const RunResult missing = run({"remove", "weather"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "\u274C Server not found: weather\n");
  EXPECT_EQ(missing.err, "Error: Server 'weather' does not exist\n");
}

TEST_F(ServerAdminE2e, RemoveAllTakesItsAnswerFromStandardInput) {
  EvictRecorder daemon(dir_.path());
  // The full word "yes" does not count as consent, while "Y" and "y" do in the runs below.
  // Declining is not an error, so the exit code stays 0.
  const RunResult cancelled = run({"remove-all"}, "yes\n");
  EXPECT_EQ(cancelled.code, 0) << cancelled.err;
  EXPECT_EQ(cancelled.out, "\u26A0\uFE0F  This will remove ALL 2 servers. Continue? (y/N)\nOperation cancelled\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM mcp_servers"), "2");

  const RunResult done = run({"remove-all"}, "Y\n");
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(done.out,
            "\u26A0\uFE0F  This will remove ALL 2 servers. Continue? (y/N)\n"
            "\U0001F5D1\uFE0F  Removing 2 servers...\n"
            "  \u2705 Removed: alpha (1/2)\n"
            "  \u2705 Removed: weather (2/2)\n"
            "\u2705 All servers removed successfully\n");
  // The servers go in name order, although weather was inserted first. The exact list also shows
  // that the cancelled run sent no eviction.
  EXPECT_EQ(daemon.lines(), (std::vector<std::string>{evict_line("alpha"), evict_line("weather")}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM mcp_servers"), "0");
}

TEST_F(ServerAdminE2e, RemoveAllExitsOneWhenARemovalFails) {
  // A trigger is stored in the database file, so it also acts on the child's connection. It aborts
  // the deletion of alpha and leaves weather removable.
  exec(*open_core(dir_.path() / "orv-core.db"),
       "CREATE TRIGGER keep_alpha BEFORE DELETE ON mcp_servers WHEN old.name = 'alpha' "
       "BEGIN SELECT RAISE(ABORT, 'alpha is pinned'); END;");
  const RunResult r = run({"remove-all"}, "y\n");
  EXPECT_EQ(r.code, 1);
  // The failure on alpha does not stop the loop. The counter numbers the servers tried, so weather
  // is still (2/2) although one removal succeeded.
  EXPECT_TRUE(r.out.ends_with("  \u2705 Removed: weather (2/2)\n\u274C 1 of 2 servers could not be removed\n")) << r.out;
  EXPECT_EQ(r.out.find("All servers removed successfully"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "Error: 1 of 2 servers could not be removed\n");
}

// The secret is shown masked, stored sealed, and absent from every file of
// the project, the invocation log included.
TEST_F(ServerAdminE2e, StartupSecretNeverReachesAFile) {
  const RunResult r = run({"config-startup", "weather", "--set", "api_key=sk-1", "--set", "region=eu"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "\U0001F527 Configuring startup arguments for server: weather\n"
            "  --api_key: ***\n"
            "  --region: eu\n"
            "\u2705 Startup configuration updated for: weather\n"
            "\U0001F4A1 Reconnect the server to apply changes: orv-core reconnect weather\n");
  // Looks at the raw column, where the value must carry the prefix of the sealed form.
  EXPECT_TRUE(count("SELECT json_extract(metadata, '$.startup_config.api_key') FROM mcp_servers WHERE name = "
                    "'weather'")
                  .starts_with("enc:v2:"));
  // Proves that the invocation was logged at all; without this line the search below would also
  // pass if no log had been written.
  EXPECT_NE(read_file(dir_.path() / ".orv" / "system.log").find("config-startup weather --set "), std::string::npos);
  // The walk takes in the database and whatever files lie beside it. Anything but a regular file,
  // such as a folder or a socket, has no content to search.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(read_file(entry.path()).find("sk-1"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace orv::testing
